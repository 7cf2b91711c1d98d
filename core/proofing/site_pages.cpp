// The site's HTML pages: the start page, the one not-found page and a
// gallery's page, kept by its token and language while the catalog stays.
#include <memory>
#include <variant>

#include "core/i18n.hpp"
#include "core/proofing/server.hpp"
#include "core/proofing/site_caches.hpp"
#include "core/proofing/site_texts.hpp"

namespace bfx_core::proofing::server {

namespace {

namespace fs = std::filesystem;
using i18n::tr;
using json::Json;
using lan::Request;
using lan::Response;

}  // namespace

// The title is escaped here but the body is inserted as it stands, so callers must escape any
// outside text they put into it.
Response Site::page(std::uint16_t status, std::string_view title, std::string_view body) {
  std::string html;
  html += "<!doctype html>\n";
  html += "<html lang=\"";
  html += indonesian() ? "id" : "en";
  html += "\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, viewport-fit=cover\">\n";
  html += "<meta name=\"color-scheme\" content=\"dark\">\n";
  html += "<meta name=\"robots\" content=\"noindex\">\n";
  html += "<title>" + lan::escape(title) + "</title>\n";
  html += "<style>";
  html += style();
  html += "</style>\n</head>\n<body><main>\n";
  html += body;
  html += "\n</main></body>\n</html>\n";
  return Response::html(status, std::move(html), kPolicy);
}

Response Site::not_found() {
  return page(404, tr("Gallery not found", "Galeri tidak ditemukan"),
              note_body("This gallery is not being shared right now. Ask the photographer to share it again, and stay "
                        "on the same Wi-Fi.",
                        "Galeri ini sedang tidak dibagikan. Minta fotografer membagikannya lagi, dan tetap di Wi-Fi "
                        "yang sama."));
}

Response Site::start_page() {
  return page(200, tr("Client gallery", "Galeri klien"),
              note_body("Scan the QR code the photographer shows you to open your gallery.",
                        "Pindai kode QR dari fotografer untuk membuka galeri Anda."));
}

Response Site::gallery_page(const Shared& g, std::string_view token) const {
  return gallery_page(g, token, parts_.db->generation());
}

// The language is part of the key, so the English and Indonesian pages of one gallery are kept
// side by side. The token is there too because it goes into the page's texts.
Response Site::gallery_page(const Shared& g, std::string_view token, std::uint64_t generation) const {
  // The page is made of the gallery's row, what it sells and the language alone.
  std::string key = std::string(token) + (indonesian() ? "/id" : "/en");
  if (const auto kept = kept_->pages.find(key, generation)) return *kept;
  // Reached only when no page is remembered. The optional itself is needed again at the end, to
  // decide whether the finished page may be kept.
  const auto read = read_sales(g.id);
  // A page made while its sales could not be read is not kept: the next request tries again.
  const sales::GallerySales sold = read.value_or(sales::GallerySales{});
  const std::string price = sales::rupiah(sold.extra_price);
  const bool paid = sold.beyond_package == sales::BeyondPackage::Paid;
  // Empty when the gallery has no limit; the sentences that use it are built only where max_loves
  // is set.
  const std::string max = g.max_loves ? std::to_string(*g.max_loves) : std::string();
  std::string extra_note;
  // With a limit of 30 the note prices the photos beyond those 30; without a limit it prices each
  // chosen photo. When extra photos are not paid for, it stays empty.
  if (paid && g.max_loves) {
    extra_note = filled("Photos beyond the {} in your package are {} each.",
                        "Foto di luar {} foto paket dihitung {} per foto.", max, price);
  } else if (paid) {
    extra_note = filled("Each photo you choose is {}.", "Setiap foto yang dipilih {}.", price);
  }
  const std::string texts = replace_all(json::dump(page_texts(g, token, extra_note)), "<", "\\u003c");
  std::string package;
  if (sold.sells()) {
    std::string text;
    if (paid && g.max_loves) {
      text = filled("Your package includes {} photos; each one beyond that is {}.",
                    "Paket Anda berisi {} foto; setiap foto tambahan {}.", max, price);
    } else if (paid) {
      text = filled("Each photo you choose is {}.", "Setiap foto yang dipilih {}.", price);
    }
    // Prints can be sold without paid extra photos. The text is then still empty, and the space is
    // added only when there is a sentence before it.
    if (!sold.prints.empty()) {
      if (!text.empty()) text += " ";
      text += tr("Prints can be ordered in the Order tab.", "Cetak foto bisa dipesan di tab Pesanan.");
    }
    package = "<p class=\"package\">" + lan::escape(text) + "</p>";
  }
  std::string body;
  body += "<header><h1>" + lan::escape(g.name) + "</h1><p id=\"hint\">" +
          lan::escape(tr("Tap the heart on the photos you love.", "Ketuk hati pada foto yang Anda suka.")) + "</p>" +
          package + "</header>\n";
  body += "<div id=\"app\" hidden></div>\n";
  // A block of type application/json is data that the browser does not run, so the page policy
  // does not stop it.
  body += "<script type=\"application/json\" id=\"texts\">" + texts + "</script>\n";
  // Loaded by address because the policy allows scripts only from the site itself; an inline
  // script would be refused.
  body += "<script src=\"/assets/gallery.js\" defer></script>\n";
  body += "<noscript>" + note_body("Turn on JavaScript to choose photos.", "Aktifkan JavaScript untuk memilih foto.") +
          "</noscript>\n";
  body += note_body(
      "These photos come straight from the photographer's computer over this Wi-Fi; nothing is uploaded. They are "
      "smaller and watermarked, only for choosing.",
      "Foto ini dikirim langsung dari komputer fotografer lewat Wi-Fi ini, tidak diunggah ke internet. Ukurannya lebih "
      "kecil dan diberi watermark, hanya untuk memilih.");
  // The name goes in raw because page() escapes its title. Escaped here as well, "A & B" would
  // show as "A &amp; B" in the browser's tab.
  Response made = page(200, g.name, body);
  // Kept, its bytes are shared by every answer rather than copied for each.
  if (auto* html = std::get_if<lan::MemoryBody>(&made.body)) {
    // The string is moved into the shared one before the assignment replaces the alternative that
    // html points into, so html must not be used after this line.
    made.body = std::make_shared<const std::string>(std::move(*html));
  }
  // Comes after the body was made shared, so the kept response and the returned one hold the same
  // string. A generation the cache has already left is ignored by keep, and the page is then only
  // returned.
  if (read) kept_->pages.keep(key, std::make_shared<const Response>(made), generation);
  return made;
}

}  // namespace bfx_core::proofing::server
