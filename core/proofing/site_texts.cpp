/*
 * Turns an order's figures and the site's fixed wording into what a client reads, in Indonesian or
 * English. The order functions build a sentence per language after asking indonesian(), while
 * fixed texts hand both wordings to tr(). Nothing is kept between calls, so the language is asked
 * for each time. The order's texts end up in the replies of the site's routes, and page_texts
 * joins the fixed ones with the page's facts in a single object for the script.
 */
#include "core/proofing/site_texts.hpp"

#include <fmt/format.h>

#include "core/i18n.hpp"
#include "core/lan/http.hpp"
#include "core/proofing/server.hpp"

namespace bfx_core::proofing::server {

namespace {

using i18n::tr;
using json::Json;

// Only exactly 1 takes the singular, so zero reads "0 photos". The Indonesian wordings use one
// form for any number and do not come through here.
std::string counted(std::int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

bool indonesian() { return i18n::effective() == i18n::Lang::Indonesian; }

// Sums the order up in one line, whose shape depends on whether photos beyond the package are paid
// for, whether there is a package, and whether it has been passed. Prices appear only where they
// apply to a photo count.
std::string order_line(const sales::Order& o) {
  const bool id = indonesian();
  const std::string price = sales::rupiah(o.extra_price);
  std::string line;
  if (o.beyond_package == sales::BeyondPackage::Paid) {
    if (o.package && o.extras > 0) {
      // With a package of 20 and 23 loved photos, 3 of them extras, this reads "23 of 20 package
      // photos · 3 extra × " and the price of one.
      line = id ? fmt::format("{} dari {} foto paket · {} tambahan × {}", o.loves, *o.package, o.extras, price)
                : fmt::format("{} of {} · {} extra × {}", o.loves,
                              counted(*o.package, "package photo", "package photos"), o.extras, price);
    } else if (o.package) {
      // Within the package nothing extra is owed, so the price is left out.
      line = id ? fmt::format("{} dari {} foto paket", o.loves, *o.package)
                : fmt::format("{} of {}", o.loves, counted(*o.package, "package photo", "package photos"));
    } else {
      // Without a package there is nothing included, so the price stands beside the full count of
      // loved photos.
      line = id ? fmt::format("{} foto × {}", o.loves, price)
                : fmt::format("{} × {}", counted(o.loves, "photo", "photos"), price);
    }
  } else if (o.package) {
    // Here extra photos are not for sale, so the package is simply the number to choose up to, as
    // in "12 of 20 photos".
    line = id ? fmt::format("{} dari {} foto", o.loves, *o.package)
              : fmt::format("{} of {}", o.loves, counted(*o.package, "photo", "photos"));
  } else {
    line = id ? fmt::format("{} foto dipilih", o.loves) : fmt::format("{} chosen", counted(o.loves, "photo", "photos"));
  }
  // Prints are added to whichever line was built above, and an order without any does not mention
  // them.
  if (o.print_count > 0) {
    line += id ? fmt::format(" · {} cetak", o.print_count)
               : fmt::format(" · {}", counted(o.print_count, "print", "prints"));
  }
  return line;
}

// Gives the priced rows: first the extra photos, then one row for each size that has prints, in
// the order of o.sizes. An order with neither gives an empty list.
std::vector<SiteLine> order_lines(const sales::Order& o) {
  const bool id = indonesian();
  std::vector<SiteLine> out;
  if (o.extras > 0) {
    const std::string price = sales::rupiah(o.extra_price);
    // The amount is the order's own extras_total and is not multiplied out again here.
    out.push_back({id ? fmt::format("{} foto tambahan × {}", o.extras, price)
                      : fmt::format("{} × {}", counted(o.extras, "extra photo", "extra photos"), price),
                   sales::rupiah(o.extras_total)});
  }
  for (const auto& size : o.sizes) {
    // Prints are matched to a size by id, so one without an id can have no row, and *size.id below
    // needs this check.
    if (!size.id) continue;
    std::int64_t sum = 0;
    // Copies of one size are added up across photos: 2 of one photo and 1 of another make a single
    // row of 3, charged at three times the size's price.
    for (const auto& p : o.prints) {
      if (p.size_id == *size.id) sum += p.quantity;
    }
    if (sum <= 0) continue;
    const std::string text =
        fmt::format("{} {}: {} × {}", id ? "Cetak" : "Prints", size.label, sum, sales::rupiah(size.price));
    out.push_back({text, sales::rupiah(sum * size.price)});
  }
  return out;
}

// Puts the facts and the texts side by side in one flat object. Placeholders such as {max}, {size}
// and {name} are not filled in here and go out as written, so both languages must keep the same
// names.
Json page_texts(const Shared& g, std::string_view token, std::string_view extra_note) {
  // All three members have the same type, so the compiler will not notice an entry with its
  // languages swapped: the order is key, English, Indonesian.
  struct Text {
    const char* key;
    const char* en;
    const char* id;
  };
  static constexpr Text kTexts[] = {
      {"all", "All", "Semua"},
      {"changed", "The photographer changed the sizes or prices; the page is up to date again.",
       "Fotografer mengubah ukuran atau harga; halaman sudah diperbarui."},
      {"chooseFirst", "Love at least one photo first.", "Pilih minimal satu foto dulu."},
      {"close", "Close", "Tutup"},
      {"done", "Done choosing", "Selesai memilih"},
      {"full", "You have chosen {max} photos, the most for this gallery. Remove one to choose another.",
       "Anda sudah memilih {max} foto, batas untuk galeri ini. Hapus salah satu untuk memilih yang lain."},
      {"less", "One fewer {size}", "Kurangi satu {size}"},
      {"love", "Love", "Suka"},
      {"loved", "Loved", "Disukai"},
      {"more", "One more {size}", "Tambah satu {size}"},
      {"namePlaceholder", "Your name", "Nama Anda"},
      {"next", "Next", "Berikutnya"},
      {"noneLoved", "Nothing loved yet.", "Belum ada yang disukai."},
      {"notYou", "Not {name}? Change", "Bukan {name}? Ganti"},
      {"offline", "Not connected. Stay on the same Wi-Fi as the photographer.",
       "Tidak tersambung. Tetap di Wi-Fi yang sama dengan fotografer."},
      {"order", "Order", "Pesanan"},
      {"orderEmpty", "Love photos to order them.", "Sukai foto untuk memesannya."},
      {"paidLocked", "This order is paid. Ask the photographer to change it.",
       "Pesanan ini sudah lunas. Hubungi fotografer untuk mengubahnya."},
      {"payTitle", "How to pay", "Cara pembayaran"},
      {"preparing", "The video is being prepared…", "Video sedang disiapkan…"},
      {"previous", "Previous", "Sebelumnya"},
      {"printsRemoved", "Its prints were removed too.", "Cetakannya ikut dihapus."},
      {"saving", "One moment: your last change is still being saved.",
       "Sebentar: perubahan terakhir Anda masih disimpan."},
      {"sent", "Sent ✓", "Terkirim ✓"},
      {"sentToast", "Your order has been sent to the photographer.", "Pesanan Anda sudah terkirim ke fotografer."},
      {"start", "Start choosing", "Mulai memilih"},
      {"statusChoosing", "Still choosing. Tap Done choosing when you are ready.",
       "Masih memilih. Ketuk Selesai memilih bila sudah."},
      {"statusPaid", "Paid. Thank you.", "Lunas. Terima kasih."},
      {"statusSubmitted", "The photographer has your order. If you change anything, tap Done choosing again.",
       "Pesanan Anda sudah diterima fotografer. Bila ada yang diubah, ketuk Selesai memilih lagi."},
      {"total", "Total", "Total"},
      {"unlove", "Remove from loved", "Hapus dari yang disukai"},
      {"waNote", "Opens WhatsApp with your order, for you to send to the photographer.",
       "Membuka WhatsApp berisi pesanan Anda, untuk dikirim ke fotografer."},
      {"whatsapp", "Send via WhatsApp", "Kirim via WhatsApp"},
      {"who", "Who is choosing?", "Siapa yang memilih?"},
      {"whoHint", "The photographer sees your choices under this name.",
       "Fotografer melihat pilihan Anda dengan nama ini."},
  };
  // The facts go in first and the loop assigns over them, so no text may use the key "token",
  // "max" or "extraNote".
  Json texts = PageFacts::json_table().write({std::string(token), g.max_loves, std::string(extra_note)});
  for (const auto& t : kTexts) texts[t.key] = tr(t.en, t.id);
  return sorted(texts);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a replacement that contains the needle is not
  // replaced again: "aa" with "a" turned into "aa" gives "aaaa" and stops. The needle must not be
  // empty, since that matches at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string filled(std::string_view english, std::string_view indonesian_text, const std::string& a) {
  // The format is known only once the language is chosen, so fmt cannot check it while compiling.
  // Both wordings need placeholders that fit the one argument, because a wrong one throws when
  // that language is in use.
  return fmt::format(fmt::runtime(tr(std::string(english), std::string(indonesian_text))), a);
}
std::string filled(std::string_view english, std::string_view indonesian_text, const std::string& a,
                   const std::string& b) {
  // With two values, a wording can number its placeholders {0} and {1} when its language needs
  // them the other way round.
  return fmt::format(fmt::runtime(tr(std::string(english), std::string(indonesian_text))), a, b);
}

std::string note_body(std::string_view en, std::string_view id) {
  // The text is escaped before the tags go round it, so a "<" or "&" in a wording shows as a
  // character and is not read as markup.
  return "<p class=\"note\">" + lan::escape(tr(std::string(en), std::string(id))) + "</p>";
}

}  // namespace bfx_core::proofing::server
