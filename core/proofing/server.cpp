#include "core/proofing/server.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/db/row.hpp"
#include "core/export/jpeg.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/privacy/withheld.hpp"
#include "core/util/file.hpp"
#include "core/util/time.hpp"

namespace bfx_core::proofing::server {

namespace {

namespace fs = std::filesystem;
using i18n::tr;
using json::Json;
using lan::Request;
using lan::Response;

constexpr std::string_view kProofLog = "bfx_core::proofing::server";
// A web copy bigger than this on disk is not ours: rendered again instead.
constexpr std::size_t kCopyCap = std::size_t{64} << 20;

bool is_token(std::string_view s) {
  if (s.size() != 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool indonesian() { return i18n::effective() == i18n::Lang::Indonesian; }

// A decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> integer(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (value > kMax + 1) return std::nullopt;
    return value == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(value);
  }
  if (value > kMax) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// The site's answers to its page. Every answer is written with its keys
// sorted, so a table's order is only for reading it here.
struct SiteError {
  std::string error;
  std::optional<std::int64_t> count;
  static constexpr auto json_table() {
    return json::table<SiteError>("SiteError", json::field("error", &SiteError::error));
  }
  // The refusal of a heart beyond the package says how many it holds.
  static constexpr auto full_table() {
    return json::table<SiteError>("SiteFull", json::field("error", &SiteError::error),
                                  json::field("count", &SiteError::count));
  }
};

struct SitePrint {
  std::int64_t photo = 0;
  std::int64_t size = 0;
  std::int64_t quantity = 0;
  static constexpr auto json_table() {
    using P = SitePrint;
    return json::table<P>("SitePrint", json::field("photo", &P::photo), json::field("size", &P::size),
                          json::field("quantity", &P::quantity));
  }
};

struct SiteSize {
  std::optional<std::int64_t> id;
  std::string label;
  std::int64_t price = 0;
  std::string price_text;
  static constexpr auto json_table() {
    using S = SiteSize;
    return json::table<S>("SiteSize", json::field("id", &S::id), json::field("label", &S::label));
  }
  // The shop's sizes, with their prices.
  static constexpr auto priced_table() {
    using S = SiteSize;
    return json::table<S>("SitePricedSize", json::field("id", &S::id), json::field("label", &S::label),
                          json::field("price", &S::price), json::field("priceText", &S::price_text));
  }
};
struct PricedSizes {
  static constexpr std::string_view ts_name = "SitePricedSize[]";
  static Json write(const std::vector<SiteSize>& sizes) {
    Json out = Json::array();
    for (const SiteSize& size : sizes) out.push_back(SiteSize::priced_table().write(size));
    return out;
  }
};

// One priced line of an order: what it is and what it costs.
struct SiteLine {
  std::string text;
  std::string amount;
  static constexpr auto json_table() {
    return json::table<SiteLine>("SiteLine", json::field("text", &SiteLine::text),
                                 json::field("amount", &SiteLine::amount));
  }
};

// A client's order as the page shows it.
struct SiteOrder {
  std::int64_t loves = 0;
  std::optional<std::int64_t> package;
  std::int64_t extras = 0;
  std::int64_t print_count = 0;
  std::int64_t prints_total = 0;
  std::int64_t total = 0;
  sales::OrderStatus status = sales::OrderStatus::Choosing;
  std::vector<SitePrint> prints;
  std::vector<SiteSize> sizes;
  std::string line;
  std::vector<SiteLine> lines;
  std::string total_text;
  std::string summary;
  static constexpr auto json_table() {
    using O = SiteOrder;
    using json::field;
    return json::table<O>("SiteOrder", field("loves", &O::loves), field("package", &O::package),
                          field("extras", &O::extras), field("printCount", &O::print_count),
                          field("printsTotal", &O::prints_total), field("total", &O::total),
                          field<json::Words<sales::OrderStatus, sales::kOrderStatuses>>("status", &O::status),
                          field("prints", &O::prints), field("sizes", &O::sizes), field("line", &O::line),
                          field("lines", &O::lines), field("totalText", &O::total_text), field("summary", &O::summary));
  }
};

// What the gallery sells, as the page offers it.
struct SiteShop {
  sales::BeyondPackage beyond = sales::BeyondPackage::Limit;
  std::optional<std::int64_t> package;
  std::int64_t extra_price = 0;
  std::string extra_price_text;
  std::vector<SiteSize> sizes;
  std::string whatsapp;
  std::string payment;
  Json labels;
  static constexpr auto json_table() {
    using S = SiteShop;
    using json::field;
    return json::table<S>("SiteShop",
                          field<json::Words<sales::BeyondPackage, sales::kBeyondPackages>>("beyond", &S::beyond),
                          field("package", &S::package), field("extraPrice", &S::extra_price),
                          field("extraPriceText", &S::extra_price_text), field<PricedSizes>("sizes", &S::sizes),
                          field("whatsapp", &S::whatsapp), field("payment", &S::payment), field("labels", &S::labels));
  }
};

// The gallery as one client opens it: the shop only where it sells, the
// order only for a named client there.
struct SiteState {
  std::string name;
  std::optional<std::int64_t> max;
  Json photos;
  Json loved;
  Json videos;
  SiteShop shop;
  Json order;
  static constexpr auto json_table() {
    using S = SiteState;
    using json::field;
    return json::table<S>("SiteState", field("name", &S::name), field("max", &S::max), field("photos", &S::photos),
                          field("loved", &S::loved), field("videos", &S::videos));
  }
  static constexpr auto shop_table() {
    using S = SiteState;
    using json::field;
    return json::table<S>("SiteShopState", field("name", &S::name), field("max", &S::max), field("photos", &S::photos),
                          field("loved", &S::loved), field("videos", &S::videos), field("shop", &S::shop));
  }
  static constexpr auto order_table() {
    using S = SiteState;
    using json::field;
    return json::table<S>("SiteOrderState", field("name", &S::name), field("max", &S::max), field("photos", &S::photos),
                          field("loved", &S::loved), field("videos", &S::videos), field("shop", &S::shop),
                          field("order", &S::order));
  }
};

// A heart given or taken, with the order where the gallery sells.
struct SiteLove {
  bool loved = false;
  std::int64_t count = 0;
  Json order;
  static constexpr auto json_table() {
    return json::table<SiteLove>("SiteLove", json::field("loved", &SiteLove::loved),
                                 json::field("count", &SiteLove::count));
  }
  static constexpr auto order_table() {
    return json::table<SiteLove>("SiteLoveOrder", json::field("loved", &SiteLove::loved),
                                 json::field("count", &SiteLove::count), json::field("order", &SiteLove::order));
  }
};

struct SiteOrderReply {
  Json order;
  static constexpr auto json_table() {
    return json::table<SiteOrderReply>("SiteOrderReply", json::field("order", &SiteOrderReply::order));
  }
};

// What the page script is told beside its texts.
struct PageFacts {
  std::string token;
  std::optional<std::int64_t> max;
  std::string extra_note;
  static constexpr auto json_table() {
    return json::table<PageFacts>("PageFacts", json::field("token", &PageFacts::token),
                                  json::field("max", &PageFacts::max),
                                  json::field("extraNote", &PageFacts::extra_note));
  }
};

Response json_reply(std::uint16_t status, const Json& value) {
  return Response::json(status, json::dump(sorted(value)));
}
Response error_reply(std::uint16_t status, std::string_view code) {
  return json_reply(status, SiteError::json_table().write({std::string(code), std::nullopt}));
}

std::optional<std::string> client(const Request& request) {
  const auto typed = request.param("v");
  if (!typed) return std::nullopt;
  return viewer_name(*typed);
}

std::string counted(std::int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string order_line(const sales::Order& o) {
  const bool id = indonesian();
  const std::string price = sales::rupiah(o.extra_price);
  std::string line;
  if (o.beyond_package == sales::BeyondPackage::Paid) {
    if (o.package && o.extras > 0) {
      line = id ? fmt::format("{} dari {} foto paket · {} tambahan × {}", o.loves, *o.package, o.extras, price)
                : fmt::format("{} of {} · {} extra × {}", o.loves,
                              counted(*o.package, "package photo", "package photos"), o.extras, price);
    } else if (o.package) {
      line = id ? fmt::format("{} dari {} foto paket", o.loves, *o.package)
                : fmt::format("{} of {}", o.loves, counted(*o.package, "package photo", "package photos"));
    } else {
      line = id ? fmt::format("{} foto × {}", o.loves, price)
                : fmt::format("{} × {}", counted(o.loves, "photo", "photos"), price);
    }
  } else if (o.package) {
    line = id ? fmt::format("{} dari {} foto", o.loves, *o.package)
              : fmt::format("{} of {}", o.loves, counted(*o.package, "photo", "photos"));
  } else {
    line = id ? fmt::format("{} foto dipilih", o.loves) : fmt::format("{} chosen", counted(o.loves, "photo", "photos"));
  }
  if (o.print_count > 0) {
    line += id ? fmt::format(" · {} cetak", o.print_count)
               : fmt::format(" · {}", counted(o.print_count, "print", "prints"));
  }
  return line;
}

std::vector<SiteLine> order_lines(const sales::Order& o) {
  const bool id = indonesian();
  std::vector<SiteLine> out;
  if (o.extras > 0) {
    const std::string price = sales::rupiah(o.extra_price);
    out.push_back({id ? fmt::format("{} foto tambahan × {}", o.extras, price)
                      : fmt::format("{} × {}", counted(o.extras, "extra photo", "extra photos"), price),
                   sales::rupiah(o.extras_total)});
  }
  for (const auto& size : o.sizes) {
    if (!size.id) continue;
    std::int64_t sum = 0;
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

Json page_texts(const Shared& g, std::string_view token, std::string_view extra_note) {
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
  Json texts = PageFacts::json_table().write({std::string(token), g.max_loves, std::string(extra_note)});
  for (const auto& t : kTexts) texts[t.key] = tr(t.en, t.id);
  return sorted(texts);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string filled(std::string_view english, std::string_view indonesian_text, const std::string& a) {
  return fmt::format(fmt::runtime(tr(std::string(english), std::string(indonesian_text))), a);
}
std::string filled(std::string_view english, std::string_view indonesian_text, const std::string& a,
                   const std::string& b) {
  return fmt::format(fmt::runtime(tr(std::string(english), std::string(indonesian_text))), a, b);
}

std::string note_body(std::string_view en, std::string_view id) {
  return "<p class=\"note\">" + lan::escape(tr(std::string(en), std::string(id))) + "</p>";
}

Response not_allowed(std::optional<std::string_view> allow) {
  Response r = Response::text(405, "Method Not Allowed");
  if (allow) r.header("Allow", *allow);
  return r;
}

}  // namespace

std::optional<std::int64_t> photo_of(std::string_view segment) {
  if (!segment.ends_with(".jpg")) return std::nullopt;
  const std::string_view digits = segment.substr(0, segment.size() - 4);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

exports::watermark::WatermarkOptions gallery_watermark(std::string_view text) {
  exports::watermark::WatermarkOptions w;
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  w.enabled = first != std::string_view::npos;
  w.text = std::string(text);
  w.logo_path.reset();
  w.anchor = exports::watermark::WatermarkAnchor::Center;
  w.margin = 4;
  w.size = 56;
  w.opacity = 38;
  w.color = exports::watermark::WatermarkColor::White;
  return w;
}

std::string watermark_key(std::string_view text) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, text.data(), text.size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  std::string hex;
  for (int i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Json sorted(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::map<std::string, const Json*> by_key;
  for (auto it = value.begin(); it != value.end(); ++it) by_key.emplace(it.key(), &it.value());
  Json out = Json::object();
  for (const auto& [key, item] : by_key) out[key] = sorted(*item);
  return out;
}

namespace {

// Answers read from the catalog, each kept while the catalog's generation is
// the one it was read under: a commit of any connection drops them all, so
// the request after a change reads it. Bounded: a full map is emptied.
template <class Key, class Value, class Hash = std::hash<Key>>
class Remembered {
 public:
  // Shared while the generation stays, as it does between changes: the
  // requests of a whole party look here at once.
  std::shared_ptr<const Value> find(const Key& key, std::uint64_t generation) {
    {
      std::shared_lock lock(mutex_);
      if (generation == generation_) return look_locked(key);
      // A request that began before the latest change neither sees nor keeps the newer answers.
      if (generation < generation_) return nullptr;
    }
    std::unique_lock lock(mutex_);
    if (generation > generation_) {
      values_.clear();
      generation_ = generation;
    }
    if (generation != generation_) return nullptr;
    return look_locked(key);
  }
  void keep(const Key& key, std::shared_ptr<const Value> value, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    if (generation != generation_) return;
    if (values_.size() >= kMaxKept) values_.clear();
    values_.insert_or_assign(key, std::move(value));
  }

 private:
  // Galleries by token and photos by gallery: far more than a wedding's
  // phones ask for between two changes, while a stream of made-up tokens
  // costs no more than this.
  static constexpr std::size_t kMaxKept = 20'000;
  std::shared_ptr<const Value> look_locked(const Key& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : it->second;
  }
  std::shared_mutex mutex_;
  std::uint64_t generation_ = 0;
  std::unordered_map<Key, std::shared_ptr<const Value>, Hash> values_;
};

struct PhotoKey {
  std::int64_t gallery = 0;
  std::int64_t photo = 0;
  std::uint32_t edge = 0;
  friend bool operator==(const PhotoKey&, const PhotoKey&) = default;
};
struct PhotoKeyHash {
  std::size_t operator()(const PhotoKey& k) const {
    return (std::hash<std::int64_t>{}(k.gallery) * 0x9E3779B97F4A7C15ull ^ std::hash<std::int64_t>{}(k.photo)) + k.edge;
  }
};

// Web copies small enough to go out in one write with their head (the
// thumbnails), kept in memory and sent from there while the file they were
// read from is still the one at their path: one look at the path (never
// following a link) instead of opening, sending and closing the file. A
// copy is only ever replaced whole (written beside and renamed), which gives
// its path another file; a link put in its place is not a regular file.
class KeptFiles {
 public:
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;
  // The kept bytes of the file at the path, while it is the one they were read from.
  lan::SharedBody find(const fs::path& path) {
    struct stat now {};
    if (::fstatat(AT_FDCWD, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode)) return nullptr;
    std::shared_lock lock(mutex_);
    const auto it = files_.find(path.native());
    if (it == files_.end() || !(it->second.identity == Identity::of(now))) return nullptr;
    return it->second.bytes;
  }
  // Reads the whole of a small file opened at the path and keeps it; none
  // when it is larger or could not be read whole.
  lan::SharedBody read_and_keep(const fs::path& path, const util::UniqueFd& file) {
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size <= 0 ||
        static_cast<std::uint64_t>(opened.st_size) > kMaxFileBytes) {
      return nullptr;
    }
    auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(opened.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes->size()) {
      const ssize_t n = ::pread(file.get(), bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return nullptr;
      got += static_cast<std::size_t>(n);
    }
    lan::SharedBody kept = std::move(bytes);
    std::unique_lock lock(mutex_);
    auto [it, added] = files_.try_emplace(path.native());
    if (added) {
      order_.push_back(it->first);
    } else {
      held_ -= it->second.bytes->size();
    }
    it->second = Entry{Identity::of(opened), kept};
    held_ += kept->size();
    // The first kept go first.
    while (held_ > kMaxBytes && !order_.empty()) {
      const auto oldest = files_.find(order_.front());
      held_ -= oldest->second.bytes->size();
      files_.erase(oldest);
      order_.pop_front();
    }
    return kept;
  }

 private:
  // A wedding's thumbnails several times over.
  static constexpr std::size_t kMaxBytes = std::size_t{48} << 20;
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t changed_ns = 0;
    std::int64_t modified_ns = 0;
    static Identity of(const struct stat& st) {
      auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
      return {st.st_dev, st.st_ino, st.st_size, ns(st.st_ctim), ns(st.st_mtim)};
    }
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  struct Entry {
    Identity identity;
    lan::SharedBody bytes;
  };
  std::shared_mutex mutex_;
  std::unordered_map<std::string, Entry> files_;  // guarded by mutex_
  std::deque<std::string> order_;                 // guarded by mutex_: paths as first kept
  std::size_t held_ = 0;                          // guarded by mutex_
};

}  // namespace

// What the routes asked for most often read from the catalog: a gallery by
// its token (none: no such gallery), its page in one language, and where a
// photo's web copy of one size is while the photo is shown in a gallery
// (none: not shown there), named by its revision and the gallery's watermark.
struct Site::Kept {
  Remembered<std::string, std::optional<Shared>> galleries;
  Remembered<std::string, Response> pages;  // by token and language
  Remembered<PhotoKey, std::optional<fs::path>, PhotoKeyHash> copies;
  KeptFiles files;  // the small copies' bytes
};

Site::Site(SiteParts parts) : parts_(std::move(parts)), kept_(std::make_unique<Kept>()) {}

Site::~Site() = default;

void Site::open(std::int64_t gallery) {
  std::unique_lock lock(set_mutex_);
  set_.insert(gallery);
}

bool Site::close(std::int64_t gallery) {
  std::unique_lock lock(set_mutex_);
  set_.erase(gallery);
  return set_.empty();
}

std::vector<std::int64_t> Site::shared() const {
  std::shared_lock lock(set_mutex_);
  return {set_.begin(), set_.end()};
}

bool Site::is_open(std::int64_t gallery) const {
  std::shared_lock lock(set_mutex_);
  return set_.contains(gallery);
}

void Site::changed(std::int64_t gallery) const {
  if (parts_.changed) parts_.changed(gallery);
}

std::optional<Shared> Site::gallery(std::string_view token) const { return gallery(token, parts_.db->generation()); }

std::optional<Shared> Site::gallery(std::string_view token, std::uint64_t generation) const {
  if (!is_token(token)) return std::nullopt;
  const std::string key(token);
  std::optional<Shared> row;
  if (const auto kept = kept_->galleries.find(key, generation)) {
    row = *kept;
  } else {
    auto read = parts_.db->read([&](db::Connection& c) {
      return db::read_first(
          c, "SELECT id, name, watermark, max_loves, beyond_package FROM proof_galleries WHERE token = ?1",
          [](db::RowReader& r) {
            Shared s;
            std::string beyond;
            r.into(s.id, s.name, s.watermark, s.max_loves, beyond);
            s.paid = beyond == "paid";
            return s;
          },
          key);
    });
    if (!read) {
      log::warn(kProofLog, "client gallery: could not read the gallery", {{"error", read.error()}});
      return std::nullopt;
    }
    row = std::move(*read);
    kept_->galleries.keep(key, std::make_shared<const std::optional<Shared>>(row), generation);
  }
  // The shared set is asked on every request: closing a gallery shuts it at once.
  if (!row || !is_open(row->id)) return std::nullopt;
  return row;
}

std::optional<sales::GallerySales> Site::read_sales(std::int64_t gallery) const {
  auto sold = parts_.db->read([&](db::Connection& c) { return sales::load_in(c, gallery); });
  if (!sold) {
    log::warn(kProofLog, "client gallery: could not read what the gallery sells", {{"error", sold.error()}});
    return std::nullopt;
  }
  return std::move(*sold);
}

sales::GallerySales Site::sales(std::int64_t gallery) const {
  return read_sales(gallery).value_or(sales::GallerySales{});
}

Result<std::optional<std::string>> Site::project_uuid(std::int64_t photo) const {
  return parts_.db->read([&](db::Connection& c) {
    return db::read_first(
        c, "SELECT pr.uuid FROM photos p JOIN projects pr ON pr.id = p.project_id WHERE p.id = ?1",
        [](db::RowReader& r) {
          std::string uuid;
          r.into(uuid);
          return uuid;
        },
        photo);
  });
}

// --- Pages ---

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

Response Site::gallery_page(const Shared& g, std::string_view token, std::uint64_t generation) const {
  // The page is made of the gallery's row, what it sells and the language alone.
  std::string key = std::string(token) + (indonesian() ? "/id" : "/en");
  if (const auto kept = kept_->pages.find(key, generation)) return *kept;
  const auto read = read_sales(g.id);
  // A page made while its sales could not be read is not kept: the next request tries again.
  const sales::GallerySales sold = read.value_or(sales::GallerySales{});
  const std::string price = sales::rupiah(sold.extra_price);
  const bool paid = sold.beyond_package == sales::BeyondPackage::Paid;
  const std::string max = g.max_loves ? std::to_string(*g.max_loves) : std::string();
  std::string extra_note;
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
  body += "<script type=\"application/json\" id=\"texts\">" + texts + "</script>\n";
  body += "<script src=\"/assets/gallery.js\" defer></script>\n";
  body += "<noscript>" + note_body("Turn on JavaScript to choose photos.", "Aktifkan JavaScript untuk memilih foto.") +
          "</noscript>\n";
  body += note_body(
      "These photos come straight from the photographer's computer over this Wi-Fi; nothing is uploaded. They are "
      "smaller and watermarked, only for choosing.",
      "Foto ini dikirim langsung dari komputer fotografer lewat Wi-Fi ini, tidak diunggah ke internet. Ukurannya lebih "
      "kecil dan diberi watermark, hanya untuk memilih.");
  Response made = page(200, g.name, body);
  // Kept, its bytes are shared by every answer rather than copied for each.
  if (auto* html = std::get_if<lan::MemoryBody>(&made.body)) {
    made.body = std::make_shared<const std::string>(std::move(*html));
  }
  if (read) kept_->pages.keep(key, std::make_shared<const Response>(made), generation);
  return made;
}

// --- Routing ---

Response Site::respond(const Request& request) { return route(request); }

Response Site::route(const Request& request) const {
  const std::string& method = request.method;
  if (method != "GET" && method != "HEAD" && method != "POST") return not_allowed("GET, HEAD, POST");
  const bool post = method == "POST";
  const auto parts = lan::path_segments(request.path);
  if (parts.size() == 1 && parts[0].empty()) return start_page();
  if (parts.size() == 2 && parts[0] == "assets" && parts[1] == "gallery.js") {
    if (post) return not_allowed(std::nullopt);
    Response r;
    r.status = 200;
    r.content_type = "text/javascript; charset=utf-8";
    r.body = std::string(script());
    r.header("Cache-Control", "no-cache");
    return r;
  }
  if (parts.size() < 2 || parts[0] != "g") return not_found();
  // One look at the catalog's generation serves every answer of this request.
  const std::uint64_t generation = parts_.db->generation();
  const auto found = gallery(parts[1], generation);
  if (!found) return not_found();
  const Shared& g = *found;
  const std::size_t n = parts.size();
  const std::string_view a = n > 2 ? parts[2] : std::string_view{};
  if (n == 2 || (n == 3 && a.empty())) {
    return post ? not_allowed("GET, HEAD") : gallery_page(g, parts[1], generation);
  }
  if (post) {
    if (n == 3 && a == "done") return done(g, request);
    if (n == 4 && (a == "love" || a == "print")) {
      const auto id = photo_of(std::string(parts[3]) + ".jpg");
      if (!id) return not_found();
      return a == "love" ? love(g, *id, request) : print(g, *id, request);
    }
    return not_allowed("GET, HEAD");
  }
  if (n == 3 && a == "state") return state(g, request);
  if (n == 4 && (a == "t" || a == "p")) {
    const auto id = photo_of(parts[3]);
    if (!id) return not_found();
    return photo(g, *id, a == "t" ? 480 : 1600, generation);
  }
  if (n == 4 && a == "v" && parts[3].ends_with(".mp4")) {
    const auto id = photo_of(std::string(parts[3].substr(0, parts[3].size() - 4)) + ".jpg");
    if (!id) return not_found();
    return clip(g, *id, request);
  }
  return not_found();
}

// --- State and client actions ---

Json Site::order_value(const Shared& g, const sales::GallerySales& sold, std::string_view viewer) const {
  auto order = parts_.db->read([&](db::Connection& c) {
    return sales::order_in(c, g.id, g.max_loves, sold.extra_price, sold.beyond_package, viewer);
  });
  if (!order) {
    log::warn(kProofLog, "client gallery: could not read an order", {{"error", order.error()}});
    return nullptr;
  }
  const sales::Order& o = *order;
  SiteOrder view;
  view.loves = o.loves;
  view.package = o.package;
  view.extras = o.extras;
  view.print_count = o.print_count;
  view.prints_total = o.prints_total;
  view.total = o.total;
  view.status = o.status;
  for (const auto& p : o.prints) view.prints.push_back({p.photo_id, p.size_id, p.quantity});
  for (const auto& s : o.sizes) view.sizes.push_back({s.id, s.label, s.price, {}});
  view.line = order_line(o);
  view.lines = order_lines(o);
  view.total_text = sales::rupiah(o.total);
  view.summary = sales::summary(g.name, viewer, o);
  return sorted(SiteOrder::json_table().write(view));
}

Response Site::state(const Shared& g, const Request& request) const {
  struct Listed {
    std::int64_t id = 0;
    std::string file_name;
  };
  static const std::string kListSql =
      "SELECT pp.photo_id, p.file_name FROM proof_photos pp JOIN photos p ON p.id = pp.photo_id WHERE "
      "pp.gallery_id = ?1 AND NOT " +
      privacy::withheld_sql("pp.photo_id") + " ORDER BY pp.position";
  auto listed = parts_.db->read([&](db::Connection& c) {
    return db::read_all(
        c, kListSql,
        [](db::RowReader& r) {
          Listed l;
          r.into(l.id, l.file_name);
          return l;
        },
        g.id);
  });
  std::vector<Listed> photos = listed ? std::move(*listed) : std::vector<Listed>{};
  std::unordered_set<std::int64_t> in_gallery;
  Json ids = Json::array();
  Json labels = Json::array();
  for (const auto& p : photos) {
    in_gallery.insert(p.id);
    ids.push_back(p.id);
    labels.push_back(sales::stem(p.file_name));
  }
  const auto viewer = client(request);
  Json loved = Json::array();
  if (viewer) {
    if (auto hearts = loved_ids(*parts_.db, g.id, *viewer)) {
      for (const std::int64_t id : *hearts) {
        if (in_gallery.contains(id)) loved.push_back(id);
      }
    }
  }
  // One cached query per photo, in one borrowed reader.
  std::unordered_set<std::int64_t> clips;
  auto found = parts_.db->read([&](db::Connection& c) -> Status {
    for (const auto& p : photos) {
      auto is_clip = db::read_first(
          c, "SELECT format = 'video' FROM photos WHERE id = ?1",
          [](db::RowReader& r) { return r.next<std::int64_t>(); }, p.id);
      if (!is_clip) return fail(is_clip.error());
      if (*is_clip && **is_clip != 0) clips.insert(p.id);
    }
    return {};
  });
  if (!found) clips.clear();
  if (parts_.clips) {
    const auto mark = gallery_watermark(g.watermark);
    for (const std::int64_t id : clips) {
      auto uuid = project_uuid(id);
      if (!uuid || !*uuid) continue;
      // Only starts the copy early; the clip route answers for it.
      (void)parts_.clips->viewing_copy(parts_.db, parts_.projects, **uuid, id, mark);
    }
  }
  Json videos = Json::array();
  for (const auto& p : photos) {
    if (clips.contains(p.id)) videos.push_back(p.id);
  }
  SiteState out;
  out.name = g.name;
  out.max = g.max_loves;
  out.photos = std::move(ids);
  out.loved = std::move(loved);
  out.videos = std::move(videos);
  const sales::GallerySales sold = sales(g.id);
  if (!sold.sells()) return json_reply(200, SiteState::json_table().write(out));
  SiteShop& shop = out.shop;
  shop.beyond = sold.beyond_package;
  shop.package = g.max_loves;
  shop.extra_price = sold.extra_price;
  shop.extra_price_text = sales::rupiah(sold.extra_price);
  for (const auto& s : sold.prints) shop.sizes.push_back({s.id, s.label, s.price, sales::rupiah(s.price)});
  shop.whatsapp = sold.whatsapp;
  shop.payment = sold.payment;
  shop.labels = std::move(labels);
  if (!viewer) return json_reply(200, SiteState::shop_table().write(out));
  out.order = order_value(g, sold, *viewer);
  return json_reply(200, SiteState::order_table().write(out));
}

Response Site::love(const Shared& g, std::int64_t photo, const Request& request) const {
  const auto viewer = client(request);
  if (!viewer) return error_reply(400, "name");
  auto inside = contains(*parts_.db, g.id, photo);
  if (!inside || !*inside) return not_found();
  const auto on = request.param("on");
  const bool wanted = !on || on->size() != 1 || (*on)[0] != '0';
  auto outcome = set_love(*parts_.db, g, *viewer, photo, wanted);
  if (!outcome) {
    log::warn(kProofLog, "client gallery: could not save a love", {{"error", outcome.error()}});
    return error_reply(500, "save");
  }
  switch (outcome->kind) {
    case LoveOutcome::Kind::Locked:
      return error_reply(409, "paid");
    case LoveOutcome::Kind::Full:
      return json_reply(409, SiteError::full_table().write({"full", outcome->count}));
    case LoveOutcome::Kind::Done:
      break;
  }
  changed(g.id);
  const sales::GallerySales sold = sales(g.id);
  if (!sold.sells()) return json_reply(200, SiteLove::json_table().write({wanted, outcome->count, nullptr}));
  return json_reply(200, SiteLove::order_table().write({wanted, outcome->count, order_value(g, sold, *viewer)}));
}

Response Site::print(const Shared& g, std::int64_t photo, const Request& request) const {
  const auto viewer = client(request);
  if (!viewer) return error_reply(400, "name");
  auto inside = contains(*parts_.db, g.id, photo);
  if (!inside || !*inside) return not_found();
  const sales::GallerySales sold = sales(g.id);
  if (!sold.sells()) return not_found();
  const auto quantity = integer(request.param("q"));
  if (!quantity || *quantity < 0 || *quantity > 99) return error_reply(400, "quantity");
  const auto size = integer(request.param("s"));
  if (!size) return error_reply(400, "size");
  auto outcome = sales::set_print(*parts_.db, g.id, photo, *viewer, *size, *quantity);
  if (!outcome) {
    log::warn(kProofLog, "client gallery: could not save prints", {{"error", outcome.error()}});
    return error_reply(500, "save");
  }
  switch (*outcome) {
    case sales::PrintOutcome::NotLoved:
      return error_reply(409, "notLoved");
    case sales::PrintOutcome::SizeRefused:
      return error_reply(400, "size");
    case sales::PrintOutcome::Paid:
      return error_reply(409, "paid");
    case sales::PrintOutcome::Saved:
      break;
  }
  changed(g.id);
  return json_reply(200, SiteOrderReply::json_table().write({order_value(g, sold, *viewer)}));
}

Response Site::done(const Shared& g, const Request& request) const {
  const auto viewer = client(request);
  if (!viewer) return error_reply(400, "name");
  const sales::GallerySales sold = sales(g.id);
  if (!sold.sells()) return not_found();
  enum class Outcome { Submitted, Locked, Empty };
  static const std::string kHeartsSql =
      "SELECT count(*) FROM proof_loves l WHERE l.gallery_id = ?1 AND l.viewer = ?2 COLLATE NOCASE AND NOT " +
      privacy::withheld_sql("l.photo_id");
  auto outcome = parts_.db->write([&](db::Connection& c) -> Result<Outcome> {
    auto is_locked = sales::locked(c, g.id, *viewer);
    if (!is_locked) return fail(is_locked.error());
    if (*is_locked) return Outcome::Locked;
    auto hearts = db::read_first(
        c, kHeartsSql, [](db::RowReader& r) { return r.next<std::int64_t>(); }, g.id, *viewer);
    if (!hearts) return fail(hearts.error());
    if (hearts->value_or(0) == 0) return Outcome::Empty;
    auto marked = c.execute(
        "INSERT INTO proof_orders (gallery_id, viewer, submitted_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (gallery_id, viewer) DO UPDATE SET submitted_at = excluded.submitted_at",
        g.id, *viewer, std::max<std::int64_t>(util::now_ms(), 0));
    if (!marked) return fail(marked.error());
    return Outcome::Submitted;
  });
  if (!outcome) {
    log::warn(kProofLog, "client gallery: could not send an order", {{"error", outcome.error()}});
    return error_reply(500, "save");
  }
  if (*outcome == Outcome::Empty) return error_reply(409, "empty");
  if (*outcome == Outcome::Submitted) changed(g.id);
  return json_reply(200, SiteOrderReply::json_table().write({order_value(g, sold, *viewer)}));
}

// --- Pictures and clips ---

fs::path Site::copy_path(const Shared& g, std::int64_t photo, std::int64_t thumb_rev, std::uint32_t edge) const {
  return parts_.web_copies / fmt::format("{}-{}", g.id, watermark_key(g.watermark)) /
         fmt::format("{}-{}-{}.jpg", photo, thumb_rev, edge);
}

Response Site::photo(const Shared& g, std::int64_t photo, std::uint32_t edge) const {
  return this->photo(g, photo, edge, parts_.db->generation());
}

Response Site::photo(const Shared& g, std::int64_t photo, std::uint32_t edge, std::uint64_t generation) const {
  // In the gallery and not withheld (as `contains` asks), with its revision, in one read.
  static const std::string kShownSql =
      "SELECT p.thumb_rev FROM proof_photos pp JOIN photos p ON p.id = pp.photo_id WHERE pp.gallery_id = ?1 AND "
      "pp.photo_id = ?2 AND NOT " +
      privacy::withheld_sql("pp.photo_id");
  const PhotoKey key{g.id, photo, edge};
  std::optional<fs::path> kept_path;
  if (const auto kept = kept_->copies.find(key, generation)) {
    kept_path = *kept;
  } else {
    auto read = parts_.db->read([&](db::Connection& c) {
      return db::read_first(
          c, kShownSql, [](db::RowReader& r) { return r.next<std::int64_t>(); }, g.id, photo);
    });
    if (!read) return not_found();
    // The gallery's row is read under the same generation, so its watermark names the folder until a change.
    if (*read) kept_path = copy_path(g, photo, **read, edge);
    kept_->copies.keep(key, std::make_shared<const std::optional<fs::path>>(kept_path), generation);
  }
  if (!kept_path) return not_found();
  const fs::path& path = *kept_path;
  auto finish = [](lan::Body body) {
    Response r;
    r.status = 200;
    r.content_type = "image/jpeg";
    r.body = std::move(body);
    r.header("Cache-Control", "private, max-age=3600");
    r.header("Content-Disposition", "inline");
    return r;
  };
  // The cache is the program's own: a link in it was planted, and is never
  // followed. The copy is sent from the descriptor opened here, so what is
  // sent is the file this check passed; a copy put in its place meanwhile
  // (by a rename) waits for the next request.
  if (auto kept = kept_->files.find(path)) return finish(std::move(kept));
  if (auto cached = util::open_regular_at_offsets(path, util::Links::Refuse)) {
    if (cached->size > 0 && cached->size <= KeptFiles::kMaxFileBytes) {
      if (auto kept = kept_->files.read_and_keep(path, cached->fd)) return finish(std::move(kept));
    }
    if (cached->size > 0 && cached->size <= kCopyCap) {
      return finish(lan::OpenFileBody{std::make_shared<const util::UniqueFd>(std::move(cached->fd)), 0, cached->size});
    }
  }
  auto jpeg = exports::jpeg::render_for_web(*parts_.db, parts_.projects, photo, edge, gallery_watermark(g.watermark),
                                            parts_.luts);
  if (!jpeg) {
    log::warn(kProofLog, "client gallery: could not render a photo", {{"photo", photo}, {"error", jpeg.error()}});
    return not_found();
  }
  std::string bytes(jpeg->begin(), jpeg->end());
  // A copy that cannot be stored costs the next request a render, nothing more.
  (void)util::write_file(path, bytes, {.durability = util::Durability::Cached});
  return finish(std::move(bytes));
}

Response Site::clip(const Shared& g, std::int64_t photo, const Request& request) const {
  auto inside = contains(*parts_.db, g.id, photo);
  if (!inside || !*inside || !parts_.clips) return not_found();
  // A still asked for as a clip would queue a copy that can never be made.
  auto is_clip = parts_.db->read([&](db::Connection& c) {
    return db::read_first(
        c, "SELECT format = 'video' FROM photos WHERE id = ?1", [](db::RowReader& r) { return r.next<std::int64_t>(); },
        photo);
  });
  if (!is_clip || !*is_clip || **is_clip == 0) return not_found();
  auto uuid = project_uuid(photo);
  if (!uuid || !*uuid) return not_found();
  auto copy = parts_.clips->viewing_copy(parts_.db, parts_.projects, **uuid, photo, gallery_watermark(g.watermark));
  if (!copy) return not_found();
  if (!*copy) return Response::text(503, "Preparing").header("Retry-After", "3");
  Response r = Response::file_range(**copy, "video/mp4", request.header("range"));
  r.header("Cache-Control", "private, max-age=3600");
  return r;
}

// --- The server ---

ProofServer::ProofServer(std::shared_ptr<Site> site, lan::HttpServer server)
    : site_(std::move(site)), server_(std::move(server)) {}

Result<ProofServer> ProofServer::start(SiteParts parts) { return start_on(std::move(parts), {8790, 0}, "0.0.0.0"); }

Result<ProofServer> ProofServer::start_on(SiteParts parts, const std::vector<std::uint16_t>& ports,
                                          std::string_view address) {
  auto site = std::make_shared<Site>(std::move(parts));
  auto server = lan::HttpServer::start(ports, site, "bfx-proofing", {}, address);
  if (!server) {
    const std::string reason = server.error().user_text();
    return fail(CoreError::other(fmt::format(fmt::runtime(tr("The client gallery could not start its server: {}",
                                                             "Galeri klien tidak dapat menjalankan servernya: {}")),
                                             reason)));
  }
  return ProofServer(std::move(site), std::move(*server));
}

}  // namespace bfx_core::proofing::server
