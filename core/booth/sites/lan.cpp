/*
 * Answers guests' HTTP requests with a session page, a JPEG or a "not found" page. respond()
 * checks the method, splits the path, looks the token up with session(), and then builds the page
 * or hands the parsed item to file(). Both the page and file() go through path(), so a single
 * photo is linked only if it could be served at that moment. LanServer::start() resolves the event
 * folder, builds the Site around it and gives it to the HTTP server. The Site's fields are const,
 * so requests share them without changing them.
 */
#include "core/booth/sites/lan.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/log.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::sites {

namespace fs = std::filesystem;
using bfx_core::lan::escape;
using bfx_core::lan::Request;
using bfx_core::lan::Response;

namespace {

constexpr std::string_view kLanLog = "bfx_core::booth::sites";

// Inlined in each page, which is why the security policy allows inline styles. It reaches
// fmt::format as an argument, never as the format string, so its braces need no doubling.
constexpr std::string_view kStyle =
    "body{margin:0;background:#15130f;color:#f3efe6;font:16px/1.5 system-ui,-apple-system,\"Segoe UI\",sans-serif}"
    "main{max-width:560px;margin:0 auto;padding:24px 16px 40px}"
    "h1{font-size:24px;font-weight:600;margin:0 0 4px}"
    "header p,.tip,h2,.shots span{color:#b9b2a3}"
    "h2{font-size:13px;text-transform:uppercase;letter-spacing:.08em;margin:28px 0 8px}"
    "figure{margin:20px 0}"
    "img{display:block;width:100%;border-radius:6px;box-shadow:0 6px 24px rgba(0,0,0,.45);background:#26231d}"
    ".save{display:block;text-align:center;background:#d4a85c;color:#18140c;border-radius:14px;padding:14px;"
    "font-size:18px;font-weight:700;text-decoration:none}"
    ".tip{font-size:14px}"
    ".shots{list-style:none;padding:0;margin:0;display:flex;flex-direction:column;gap:8px}"
    ".shots a{display:flex;justify-content:space-between;background:#26231d;color:#f3efe6;border-radius:10px;"
    "padding:12px 14px;text-decoration:none}"
    ".note{font-size:13px;text-align:center;color:#8f887a;margin-top:32px}";

// Takes the language as an argument, unlike i18n::tr, so a page can follow the request's language.
std::string tr(i18n::Lang lang, std::string_view en, std::string_view id) {
  return std::string(lang == i18n::Lang::Indonesian ? id : en);
}

// "a.JPG" and "a.b.jpeg" pass. A name without a dot fails, and so does ".jpg", whose only dot is
// the first character.
bool jpeg_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = util::ascii_lower(name.substr(dot + 1));
  return ext == "jpg" || ext == "jpeg";
}

// Looks for a parameter that is exactly "save": "size=1&save" is true, "save=1" is false. At the
// last parameter amp is npos, and substr then takes the rest of the query.
bool wants_save(std::string_view query) {
  for (;;) {
    const auto amp = query.find('&');
    if (query.substr(0, amp) == "save") return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

// Four is a minimum width: 7 gives "0007" and 12345 stays as it is.
std::string number4(std::int64_t n) { return fmt::format("{:04}", n); }

}  // namespace

// respond() asks this before it touches the catalog, so text of another shape never costs a
// lookup. Capital A to F fail, which leaves a token one accepted spelling.
bool is_token(std::string_view text) {
  if (text.size() != 32) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The prefix has 6 characters and the suffix 4, and they cannot overlap, so the length never goes
// below zero: "photo-3.jpg" has 11 and leaves one, "3". Zero is refused because shot 0 means the
// composite, which has its own name.
std::optional<Item> Item::parse(std::string_view name) {
  if (name == "composite.jpg") return Item{0};
  if (!name.starts_with("photo-") || !name.ends_with(".jpg")) return std::nullopt;
  const auto value = bfx_core::lan::small_number(name.substr(6, name.size() - 6 - 4));
  if (!value || *value < 1 || *value > 4) return std::nullopt;
  return Item{*value};
}

// The title is escaped here but the body goes in as it is, so callers must escape the texts they
// put into it.
std::string page(i18n::Lang lang, std::string_view title, std::string_view body) {
  return fmt::format(
      "<!doctype html><html lang=\"{}\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"color-scheme\" content=\"dark\"><meta name=\"robots\" content=\"noindex\">"
      "<title>{}</title><style>{}</style></head><body><main>{}</main></body></html>",
      lang.code(), escape(title), kStyle, body);
}

// The folder should already be resolved: path() compares resolved files with it, and a folder
// reached through a link would not match them.
Site::Site(std::string name, std::string date, fs::path folder, std::shared_ptr<db::Database> database,
           std::int64_t event_id)
    : name_(std::move(name)),
      date_(std::move(date)),
      folder_(std::move(folder)),
      database_(std::move(database)),
      event_id_(event_id) {}

// A failed read is logged and then looks like an unknown token to the caller, so the guest gets
// the "not found" page. The event id is part of the lookup, which keeps other events' sessions
// out.
std::optional<store::BoothSession> Site::session(std::string_view token) const {
  auto found = store::finished_session_by_token(*database_, token, event_id_);
  if (!found) {
    log::warn(kLanLog, "booth download: could not read the session", {{"error", found.error().to_string()}});
    return std::nullopt;
  }
  return *found;
}

std::optional<fs::path> Site::path(const store::BoothSession& session, Item item) const {
  std::optional<std::string> stored;
  if (item.composite()) {
    stored = session.composite_path;
  } else {
    // If a shot is stored twice, the first one in the list is served.
    for (const auto& photo : session.photos) {
      if (photo.shot == item.shot) {
        stored = photo.path;
        break;
      }
    }
  }
  if (!stored) return std::nullopt;
  std::error_code ec;
  // canonical() follows links and fails for a missing file. The name and folder are checked on its
  // result, not on the stored path, so a link inside the folder that points outside is refused.
  const fs::path real = fs::canonical(*stored, ec);
  if (ec || !jpeg_extension(real) || !bfx_core::lan::inside_folder(real, folder_)) return std::nullopt;
  // A directory can be named "dir.jpg" too, so the name alone is not enough.
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return real;
}

Response Site::file(const store::BoothSession& session, Item item, bool save) const {
  const i18n::Lang lang = i18n::effective();
  auto found = path(session, item);
  if (!found) return not_found(lang);
  // Needed for the size the reply carries; the file can also vanish after path() has looked, and
  // that ends in a 404 as well.
  struct stat st {};
  if (::stat(found->c_str(), &st) != 0) return not_found(lang);
  // For session 7 of "Garden Party" the composite downloads as "Garden Party 0007.jpg" and photo 2
  // as "Garden Party 0007-2.jpg".
  const std::string stem = folder_safe(name_) + " " + number4(session.number);
  const std::string download = item.composite() ? stem + ".jpg" : fmt::format("{}-{}.jpg", stem, item.shot);
  Response out;
  out.status = 200;
  out.content_type = "image/jpeg";
  out.body = bfx_core::lan::FileBody{*found, static_cast<std::uint64_t>(st.st_size)};
  // The guest's own browser may reuse the picture for 300 seconds, five minutes; "private" keeps
  // shared caches from storing it.
  out.header("Cache-Control", "private, max-age=300");
  out.header("Content-Disposition", bfx_core::lan::disposition(save ? "attachment" : "inline", download));
  return out;
}

std::string Site::session_body(const store::BoothSession& session) const {
  const i18n::Lang lang = i18n::effective();
  const std::string base = "/s/" + session.token;
  // The set sorts the shots and drops repeats, so 3, 1, 2, 2 is listed as 1, 2, 3.
  std::set<std::uint8_t> shots;
  for (const auto& photo : session.photos) shots.insert(photo.shot);
  std::string items;
  for (std::uint8_t n : shots) {
    // The same range Item::parse accepts. A 0 let through would make Item{0}, the composite.
    if (n < 1 || n > 4) continue;
    auto found = path(session, Item{n});
    if (!found) continue;
    std::error_code ec;
    // On an error file_size returns the largest possible value, so ec must be checked and 0 shown
    // instead.
    const auto size = fs::file_size(*found, ec);
    // The "save" parameter makes file() answer with an attachment instead of an inline picture.
    items += fmt::format("<li><a href=\"{}/photo-{}.jpg?save\" download>{} {}<span>{}</span></a></li>", base, n,
                         escape(tr(lang, "Photo", "Foto")), n, escape(bfx_core::lan::file_size(ec ? 0 : size)));
  }
  std::string body = fmt::format("<header><h1>{}</h1><p>{} · {} {}</p></header>", escape(name_),
                                 escape(long_date(date_)), escape(tr(lang, "Session", "Sesi")), session.number);
  body += fmt::format("<figure><img src=\"{}/composite.jpg\" alt=\"{}\"></figure>", base,
                      escape(tr(lang, "Your photo from the photobooth", "Foto Anda dari photobooth")));
  body += fmt::format("<a class=\"save\" href=\"{}/composite.jpg?save\" download>{}</a>", base,
                      escape(tr(lang, "Save the photo", "Simpan foto")));
  body +=
      fmt::format("<p class=\"tip\">{}</p>",
                  escape(tr(lang, "On an iPhone you can also touch and hold the photo, then choose “Save to Photos”.",
                            "Di iPhone, Anda juga bisa menekan lama fotonya, lalu memilih “Simpan ke Foto”.")));
  if (!items.empty()) {
    body += fmt::format("<section><h2>{}</h2><ul class=\"shots\">{}</ul></section>",
                        escape(tr(lang, "The single photos", "Foto satu per satu")), items);
  }
  body += fmt::format(
      "<p class=\"note\">{}</p>",
      escape(tr(lang,
                "These photos come straight from the photobooth over the event's Wi-Fi; nothing is uploaded to the "
                "internet. Save them now: this page works only while the photobooth is running.",
                "Foto ini dikirim langsung dari photobooth lewat Wi-Fi acara, tidak diunggah ke internet. Simpan "
                "sekarang: halaman ini hanya bisa dibuka selama photobooth berjalan.")));
  return body;
}

// One text for each kind of miss, from an unknown token to a missing file, so the reply does not
// say which check failed.
Response Site::not_found(i18n::Lang lang) const {
  const std::string body = fmt::format(
      "<header><h1>{}</h1></header><p class=\"note\">{}</p>",
      escape(tr(lang, "Photo not found", "Foto tidak ditemukan")),
      escape(tr(lang, "This photo is not available. Scan the QR code on the photobooth screen again, or ask the crew.",
                "Foto ini tidak tersedia. Pindai lagi kode QR di layar photobooth, atau tanyakan kepada kru.")));
  return Response::html(404, page(lang, name_, body), kPageSecurityPolicy);
}

Response Site::respond(const Request& request) {
  const i18n::Lang lang = request.lang;
  // Checked before the path, so another method gets 405 even where no page exists.
  if (request.method != "GET" && request.method != "HEAD") {
    return Response::text(405, "Method Not Allowed").header("Allow", "GET, HEAD");
  }
  const auto parts = bfx_core::lan::path_segments(request.path);
  // The path "/" splits into a single empty segment.
  if (parts.size() == 1 && parts[0].empty()) {
    const std::string body =
        fmt::format("<header><h1>Photobooth</h1></header><p class=\"note\">{}</p>",
                    escape(tr(lang, "Scan the QR code on the photobooth screen to open your photos.",
                              "Pindai kode QR di layar photobooth untuk membuka foto Anda.")));
    return Response::html(200, page(lang, name_, body), kPageSecurityPolicy);
  }
  // The token may be followed by one more segment. An empty one, from a trailing slash, still
  // means the page; a second slash makes four segments and ends in "not found".
  if ((parts.size() == 2 || parts.size() == 3) && parts[0] == "s" && is_token(parts[1])) {
    auto found = session(parts[1]);
    if (!found) return not_found(lang);
    if (parts.size() == 2 || parts[2].empty()) {
      const std::string title = name_ + " · " + number4(found->number);
      return Response::html(200, page(lang, title, session_body(*found)), kPageSecurityPolicy);
    }
    auto item = Item::parse(parts[2]);
    if (!item) return not_found(lang);
    return file(*found, *item, wants_save(request.query));
  }
  return not_found(lang);
}

Result<LanServer> LanServer::start(std::shared_ptr<db::Database> database, const BoothEvent& event,
                                   const std::vector<std::uint16_t>& ports) {
  std::error_code ec;
  fs::path folder = fs::canonical(event.folder, ec);
  // A folder that cannot be resolved is used as written, so the server still starts.
  if (ec) folder = event.folder;
  // The server receives the Site as a shared pointer, and the Site shares the database, so both
  // live as long as the server holds its handler.
  auto site = std::make_shared<Site>(event.name, event.date, folder, std::move(database), event.id);
  auto server = bfx_core::lan::HttpServer::start(ports, site, "bfx-booth-lan");
  if (!server) {
    const std::string why = server.error().text();
    return fail(CoreError::other(i18n::tr(fmt::format("Download by QR could not start its server: {}", why),
                                          fmt::format("Unduh lewat QR tidak dapat menjalankan servernya: {}", why))));
  }
  return LanServer(std::move(*server));
}

}  // namespace bfx_core::booth::sites
