/*
 * Answers a phone's HTTP requests for one remote-control link and turns its posts into booth
 * commands. Site::respond checks in a fixed order: the method, then the token in the path, then
 * the phone's cookie; the unlock post, the page and the script are answered before the cookie is
 * demanded. A right PIN stores a fresh cookie in phones_, which later requests are matched
 * against, while wrong PINs build up in attempts_ and site_wrong_. Booth state and commands pass
 * through the shared RemoteControl, and pictures come straight from the folder.
 * RemoteServer::start makes the token and resolves the folder before it hands the site to the
 * server.
 */
#include "core/booth/remote/site.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/booth/remote/view.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/uuid.hpp"

namespace bfx_core::booth::remote {

namespace fs = std::filesystem;
namespace m = bfx_core::booth::machine;
using bfx_core::lan::escape;
using bfx_core::lan::Request;
using bfx_core::lan::Response;
using i18n::tr;

namespace {

constexpr std::string_view kRemoteLog = "bfx_core::booth::remote";
// Counted in code points, so a kept id can take up to 320 bytes of UTF-8.
constexpr std::size_t kMaxTemplateChars = 80;

// Goes into the page as a format argument, not as part of the format string, so its braces need no
// doubling.
constexpr std::string_view kRemoteStyle =
    "*{box-sizing:border-box}"
    "html,body{margin:0;background:#0f0c0b;color:#f5e6de;font:16px/1.45 system-ui,-apple-system,\"Segoe UI\","
    "sans-serif}"
    "main{max-width:520px;min-height:100vh;margin:0 auto;display:flex;flex-direction:column;gap:14px;"
    "padding:calc(16px + env(safe-area-inset-top)) calc(16px + env(safe-area-inset-right)) "
    "calc(150px + env(safe-area-inset-bottom)) calc(16px + env(safe-area-inset-left))}"
    "header{display:flex;align-items:center;gap:10px}"
    "h1{font-size:18px;font-weight:600;margin:0}"
    "h2{font-size:13px;text-transform:uppercase;letter-spacing:.08em;margin:0 0 8px;color:#c9b8ad}"
    ".live{font-size:12px;border:1px solid #d4a85c;color:#d4a85c;border-radius:999px;padding:1px 8px}"
    ".card{border-radius:16px;padding:16px 18px}"
    ".card.idle{background:#2e2210;color:#f6dfb0}"
    ".card.busy{background:#10223a;color:#cfe2ff}"
    ".card.alert{background:#3a1212;color:#ffd6d2}"
    ".card.done{background:#123222;color:#cdf3dc}"
    "#headline{font-size:24px;font-weight:700;margin:0}"
    "#detail{margin:6px 0 0}"
    "figure{margin:0;text-align:center}"
    "figure img{max-width:100%;max-height:38vh;border-radius:10px}"
    "figcaption{font-size:13px;color:#c9b8ad;margin-top:4px}"
    ".chips{display:flex;flex-wrap:wrap;gap:8px}"
    ".chips button{border-radius:999px;border:1px solid #d4a85c;background:transparent;color:#f5e6de;"
    "padding:8px 14px;font:inherit}"
    ".chips button[aria-pressed=true]{background:#d4a85c;color:#1b140a}"
    "#actions{position:fixed;left:0;right:0;bottom:0;max-width:520px;margin:0 auto;display:grid;"
    "grid-template-columns:1fr 1fr;gap:8px;padding:12px calc(16px + env(safe-area-inset-right)) "
    "calc(12px + env(safe-area-inset-bottom)) calc(16px + env(safe-area-inset-left));background:#0f0c0b}"
    "#actions button{height:54px;border-radius:14px;border:0;background:#2b2320;color:#f5e6de;font:inherit;"
    "font-weight:600}"
    "#actions button.primary{grid-column:1/-1;height:68px;background:#d4a85c;color:#1b140a;font-size:18px}"
    "#actions button:only-child,#actions button:last-child:nth-child(odd){grid-column:1/-1}"
    "button:disabled{opacity:.5}"
    ".pin{display:flex;flex-direction:column;gap:12px}"
    ".pin input{font-size:32px;text-align:center;letter-spacing:.5em;padding:12px;border-radius:12px;"
    "border:1px solid #5a4a40;background:#1d1715;color:#f5e6de}"
    ".pin button{height:54px;border-radius:14px;border:0;background:#d4a85c;color:#1b140a;font:inherit;"
    "font-weight:700}"
    ".note{margin:0}"
    ".note.warn{color:#f0b45a;background:#2b1d0c;border-radius:10px;padding:8px 12px}"
    ".hint{font-size:14px;color:#c9b8ad}";

// Both pages carry this text from the start, hidden or in an attribute, because a phone that has
// lost the connection can no longer ask for it.
std::string not_connected() {
  return tr("Not connected. Check that this phone is on the same Wi-Fi as the booth's computer.",
            "Tidak terhubung. Pastikan HP ini tersambung ke Wi-Fi yang sama dengan komputer photobooth.");
}

// No slash, backslash, percent sign or capital is let through, so a name is always one plain path
// segment. "shot-1.jpg" passes; ".jpg" is long enough but fails on its leading dot, and "A.jpg"
// fails on the capital.
bool picture_name(std::string_view name) {
  if (name.size() < 4 || name.size() > 64 || !name.ends_with(".jpg") || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

// Without the parameter the Retake command carries no shot number, which is still a valid command.
std::optional<std::uint8_t> shot_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return bfx_core::lan::small_number(*text);
}

// The first `count` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others count. The cut falls
    // where character count + 1 begins and never splits one: "aéb" with a count of 2 is cut at
    // byte 3, after both bytes of "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// The message goes through the JSON writer, so quotes in translated or system text cannot break
// the body.
Response error_json(std::uint16_t status, const std::string& message) {
  return Response::json(status, json::dump(json::Json{{"error", message}}));
}

// Given to a phone without a valid cookie before its address is looked at further, so unknown
// addresses and real ones get the same answer. A wrong PIN answers 403 instead, which keeps the
// two cases apart.
Response locked() { return Response::json(401, "{\"locked\":true}"); }
Response not_found() { return Response::text(404, "Not Found"); }
// For a post to an address that takes none, hence no POST in Allow; respond's own 405 for other
// methods does list it.
Response post_not_allowed() { return Response::text(405, "Method Not Allowed").header("Allow", "GET, HEAD"); }

std::string header_part(std::string_view title) {
  return fmt::format("<header><span class=\"live\">Remote</span><h1>{}</h1></header>", escape(title));
}

// Shown for any path that does not carry the current token, including links from an earlier start.
// It loads no script, since a script address would need a valid token.
std::string off_page() {
  const std::string body =
      fmt::format("<h1>{}</h1><p class=\"note\">{}</p>", escape(tr("Remote control is off", "Remote control mati")),
                  escape(tr("This link no longer works. Scan the QR code on the operator panel again.",
                            "Tautan ini sudah tidak berlaku. Pindai lagi kode QR di panel operator.")));
  return shell("Remote control", body, std::nullopt);
}

}  // namespace

// Leaves 32 hexadecimal digits, which can stand in a URL path and in a cookie value without any
// escaping.
Result<std::string> new_token() {
  auto uuid = util::uuid_v4();
  if (!uuid) return fail(uuid.error());
  std::string out;
  for (char c : *uuid) {
    if (c != '-') out += c;
  }
  return out;
}

// No value means either an unknown name or a "choose" without its template; respond answers 404 to
// both. An id that is too long is cut rather than refused.
std::optional<m::Command> command(std::string_view name, const Request& request) {
  if (name == "start") return m::Command{m::Command::Start{}};
  if (name == "choose") {
    auto id = request.param("template");
    if (!id) return std::nullopt;
    return m::Command{m::Command::Choose{first_chars(*id, kMaxTemplateChars)}};
  }
  if (name == "cancel") return m::Command{m::Command::Cancel{}};
  if (name == "retake") return m::Command{m::Command::Retake{shot_number(request.param("shot"))}};
  if (name == "accept") return m::Command{m::Command::Accept{}};
  if (name == "retry") return m::Command{m::Command::Retry{}};
  if (name == "dismiss") return m::Command{m::Command::Dismiss{}};
  return std::nullopt;
}

// The title and the script address are escaped here, but the body is inserted as it is: callers
// must escape each piece of text they put into it.
std::string shell(std::string_view title, std::string_view body, std::optional<std::string_view> script_address) {
  std::string script_tag;
  if (script_address) script_tag = fmt::format("<script src=\"{}\" defer></script>", escape(*script_address));
  return fmt::format(
      "<!doctype html><html lang=\"{}\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, viewport-fit=cover\">"
      "<meta name=\"color-scheme\" content=\"dark\"><meta name=\"robots\" content=\"noindex\">"
      "<title>{}</title><style>{}</style></head><body><main>{}</main>{}</body></html>",
      i18n::effective().code(), escape(title), kRemoteStyle, body, script_tag);
}

// Only the event's name is taken from the state, and it is empty when no event is set. The rest is
// an empty frame whose parts start hidden; the live state is served separately under "state".
std::string page(const m::BoothState& state, std::string_view token) {
  const std::string event = state.event ? state.event->name : std::string();
  std::string body = header_part(event);
  body +=
      "<section id=\"status\" class=\"card idle\"><p id=\"headline\">…</p><p id=\"detail\" hidden></p></section>"
      "<p id=\"note\" class=\"note warn\" hidden></p>"
      "<figure id=\"picture\" hidden><img alt=\"\"><figcaption></figcaption></figure>"
      "<section id=\"choices\" hidden><h2>Template</h2><div class=\"chips\"></div></section>";
  body += fmt::format("<p id=\"offline\" class=\"note warn\" hidden>{}</p>", escape(not_connected()));
  body += "<div id=\"actions\"></div>";
  return shell("Remote control", body, fmt::format("/r/{}/remote.js", token));
}

// The form has no action, and the page's policy forbids form submission, so the PIN has to reach
// unlock as a request header. The input's maxlength and pattern bind the browser alone; unlock
// does not rely on them.
std::string pin_page(std::string_view token) {
  std::string body = header_part("Remote control");
  body += fmt::format(
      "<form id=\"unlock\" class=\"card idle pin\" data-offline=\"{}\">"
      "<label for=\"pin\">{}</label>"
      "<input type=\"password\" id=\"pin\" inputmode=\"numeric\" pattern=\"[0-9]*\" autocomplete=\"off\" "
      "maxlength=\"8\" required>"
      "<p id=\"pin-error\" class=\"note warn\" hidden></p>"
      "<button type=\"submit\">{}</button></form>",
      escape(not_connected()), escape(tr("Operator PIN", "PIN operator")), escape(tr("Unlock", "Buka")));
  body += fmt::format(
      "<p class=\"hint\">{}</p>",
      escape(tr("The PIN for leaving the guest screen. This phone is remembered until remote control is turned off.",
                "PIN yang sama untuk keluar dari layar tamu. HP ini diingat sampai remote control dimatikan.")));
  return shell("Remote control", body, fmt::format("/r/{}/remote.js", token));
}

// The folder should already be canonical: picture compares fully resolved paths with it, and a
// folder given through a symbolic link would not match them.
Site::Site(std::string token, fs::path folder, std::shared_ptr<RemoteControl> control, Clock clock)
    : folder_(std::move(folder)), token_(std::move(token)), control_(std::move(control)), clock_(std::move(clock)) {}

// Wrong-PIN counts and running pauses are kept; only the cookies are dropped.
void Site::forget_phones() {
  std::lock_guard lock(phones_mutex_);
  phones_.clear();
}

// The age is checked here as well as by the cookie's Max-Age: 86,399 seconds after the unlock
// still passes, 86,400 does not. Expired entries are not removed, they just stop matching until
// newer phones push them out.
bool Site::unlocked(const Request& request) const {
  const auto cookie = request.cookie(kCookieName);
  if (!cookie) return false;
  const auto now = clock_();
  std::lock_guard lock(phones_mutex_);
  return std::any_of(phones_.begin(), phones_.end(), [&](const Phone& phone) {
    return phone.cookie == *cookie && now - phone.unlocked_at < kUnlockLife;
  });
}

// The caller must hold attempts_mutex_ and keep it while using the reference, which points into
// the map.
Site::Attempts& Site::attempts_of(std::uint32_t client, std::chrono::steady_clock::time_point now) {
  // Room is made only when a new address meets a full table. Forgetting an address that is not
  // paused also drops its count of rounds, so its next pause starts again from the shortest.
  if (attempts_.size() >= kMaxPinAddresses && !attempts_.contains(client)) {
    std::erase_if(attempts_,
                  [&](const auto& entry) { return !entry.second.paused_until || now >= *entry.second.paused_until; });
    // Every one paused: the one whose pause ends first makes room.
    if (attempts_.size() >= kMaxPinAddresses) {
      // Reading paused_until without a check is sound here, because the erase above has removed
      // each entry that lacks one.
      attempts_.erase(std::min_element(attempts_.begin(), attempts_.end(), [](const auto& a, const auto& b) {
        return *a.second.paused_until < *b.second.paused_until;
      }));
    }
  }
  // An address not seen before gets a zeroed entry.
  return attempts_[client];
}

Response Site::unlock(const Request& request) {
  // Held through the PIN check to the end, so tries are judged one at a time. Otherwise several
  // posts sent at once could all pass the pause check before any of them was counted.
  std::lock_guard attempts_lock(attempts_mutex_);
  const auto now = clock_();
  // Only this address's own wrong PINs pause it.
  if (auto it = attempts_.find(request.client);
      it != attempts_.end() && it->second.paused_until && now < *it->second.paused_until) {
    // The first pause is the only one this short, and its message names the full 30 seconds
    // however much is left. While a pause runs the PIN is not checked at all, so even the right
    // one is refused.
    if (it->second.pause <= kPinPause) {
      return error_json(429, tr("Too many wrong PINs. Wait 30 seconds and try again.",
                                "Terlalu banyak PIN yang salah. Tunggu 30 detik lalu coba lagi."));
    }
    // Rounded up, so the wait is never understated: 45 seconds left reads as 1 minute, 61 seconds
    // as 2.
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(*it->second.paused_until - now).count();
    return error_json(
        429, minutes == 1 ? tr("Too many wrong PINs. Wait 1 minute and try again.",
                               "Terlalu banyak PIN yang salah. Tunggu 1 menit lalu coba lagi.")
                          : tr(fmt::format("Too many wrong PINs. Wait {} minutes and try again.", minutes),
                               fmt::format("Terlalu banyak PIN yang salah. Tunggu {} menit lalu coba lagi.", minutes)));
  }
  // A missing header is checked as an empty PIN.
  const std::string pin(request.header("x-movra-pin").value_or(""));
  auto right = control_->check_pin(pin);
  // A check that could not be made is not counted as a wrong PIN.
  if (!right) return error_json(500, right.error().user_message());
  if (!*right) {
    Attempts& attempts = attempts_of(request.client, now);
    // Stops at the limit, so it cannot wrap round to zero and leave strict mode by itself.
    if (site_wrong_ < kSiteWrongPinsBeforeStrict) ++site_wrong_;
    if (++attempts.wrong >= kWrongPinsBeforePause || site_wrong_ >= kSiteWrongPinsBeforeStrict) {
      // Doubles with each round: 30 seconds at round 0, 60 at round 1, 61,440 at round 11; round
      // 12 would give 122,880 and is held to 86,400. Capping the shift at 20 keeps the product far
      // from overflow however many rounds there have been.
      attempts.pause =
          std::min(std::chrono::seconds(kPinPause.count() << std::min(attempts.rounds, 20u)), kLongestPinPause);
      attempts.paused_until = now + attempts.pause;
      // The count starts afresh, so outside strict mode five more wrong PINs are needed for the
      // next pause; rounds is kept, which makes that pause longer.
      attempts.wrong = 0;
      ++attempts.rounds;
      log::warn(kRemoteLog, "remote control: too many wrong PINs, pausing the unlock",
                {{"seconds", attempts.pause.count()}});
    }
    // The wrong PIN that sets off a pause still gets this answer; the 429 begins with the next
    // try.
    return error_json(403, tr("That PIN is not correct.", "PIN tersebut salah."));
  }
  // A right PIN clears this address's history and ends strict mode for all addresses, but pauses
  // already running elsewhere go on.
  attempts_.erase(request.client);
  site_wrong_ = 0;
  auto phone = new_token();
  if (!phone) return error_json(500, phone.error().user_message());
  {
    std::lock_guard phones_lock(phones_mutex_);
    // The phone that unlocked longest ago gives way to a seventeenth and has to enter the PIN
    // again.
    if (phones_.size() >= kMaxPhones) phones_.pop_front();
    phones_.push_back(Phone{*phone, now});
  }
  log::info(kRemoteLog, "remote control: a phone unlocked");
  // The path ties the cookie to this token's addresses, and HttpOnly keeps it out of reach of the
  // page's script.
  return Response::json(200, "{}").header(
      "Set-Cookie", fmt::format("{}={}; Path=/r/{}; Max-Age={}; HttpOnly; SameSite=Strict", kCookieName, *phone, token_,
                                kUnlockLife.count()));
}

// Also the answer to a refused command: the status is still 200, and the refusal travels as the
// message inside the view.
Response Site::state(const std::optional<std::string>& message) {
  // The JSON writer replaces text that is not UTF-8, so writing the view cannot fail.
  return Response::json(200, json::dump(build_view(control_->state(), message).to_json()));
}

Response Site::picture(std::string_view name) const {
  if (!picture_name(name)) return not_found();
  std::error_code ec;
  // Resolves symbolic links and fails when the file does not exist. The folder check must come
  // after it, so that a link inside the folder pointing elsewhere is refused by its real target.
  const fs::path real = fs::canonical(folder_ / std::string(name), ec);
  if (ec || !bfx_core::lan::inside_folder(real, folder_)) return not_found();
  // A directory may also be named like a picture; only a regular file is sent, with the size read
  // here.
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();
  Response out;
  out.status = 200;
  out.content_type = "image/jpeg";
  out.body = bfx_core::lan::FileBody{real, static_cast<std::uint64_t>(st.st_size)};
  out.header("Cache-Control", "max-age=3600");
  return out;
}

Response Site::respond(const Request& request) {
  const bool post = request.method == "POST";
  if (!post && request.method != "GET" && request.method != "HEAD") {
    return Response::text(405, "Method Not Allowed").header("Allow", "GET, HEAD, POST");
  }
  const auto parts = bfx_core::lan::path_segments(request.path);
  if (parts.size() < 2 || parts[0] != "r" || parts[1] != token_) {
    return Response::html(404, off_page(), kRemoteSecurityPolicy);
  }
  // Views of the segments after the token, possibly none: "/r/<token>/do/start" leaves "do" and
  // "start".
  const std::span<const std::string_view> rest(parts.begin() + 2, parts.end());
  const bool open = unlocked(request);
  if (post) {
    // Must come before the lock check, or no phone could ever unlock.
    if (rest.size() == 1 && rest[0] == "unlock") return unlock(request);
    if (!open) return locked();
    if (rest.size() == 2 && rest[0] == "do") {
      auto chosen = command(rest[1], request);
      if (!chosen) return not_found();
      if (auto sent = control_->send(std::move(*chosen)); !sent) return state(sent.error().user_message());
      return state(std::nullopt);
    }
    return post_not_allowed();
  }
  // The link works with or without a trailing slash, which shows up as one empty segment.
  if (rest.empty() || (rest.size() == 1 && rest[0].empty())) {
    const std::string html = open ? page(control_->state(), token_) : pin_page(token_);
    return Response::html(200, html, kRemoteSecurityPolicy);
  }
  // Served before the lock check because the PIN page loads the same script.
  if (rest.size() == 1 && rest[0] == "remote.js") {
    Response out;
    out.status = 200;
    out.content_type = "text/javascript; charset=utf-8";
    out.body = std::string(script());
    out.header("Cache-Control", "no-cache");
    return out;
  }
  if (!open) return locked();
  if (rest.size() == 1 && rest[0] == "state") return state(std::nullopt);
  if (rest.size() == 2 && rest[0] == "m") return picture(rest[1]);
  return not_found();
}

Result<RemoteServer> RemoteServer::start(std::shared_ptr<RemoteControl> control, const fs::path& folder,
                                         const std::vector<std::uint16_t>& ports, Clock clock) {
  auto token = new_token();
  if (!token) return fail(token.error());
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  // A folder that cannot be resolved does not stop the start; the path is then used as given.
  if (ec) real = folder;
  // The server and the returned RemoteServer share the site, so the owner can still reach it, for
  // example to forget phones, while requests are being answered.
  auto site = std::make_shared<Site>(std::move(*token), std::move(real), std::move(control), std::move(clock));
  auto server = bfx_core::lan::HttpServer::start(ports, site, "bfx-booth-remote");
  if (!server) {
    const std::string why = server.error().text();
    return fail(CoreError::other(i18n::tr(fmt::format("Remote control could not start its server: {}", why),
                                          fmt::format("Remote control tidak dapat menjalankan servernya: {}", why))));
  }
  return RemoteServer(std::move(*server), std::move(site));
}

}  // namespace bfx_core::booth::remote
