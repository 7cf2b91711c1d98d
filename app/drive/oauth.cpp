/*
 * Runs the Google sign-in: it makes the PKCE pair and the state, builds the address for the
 * browser, waits on a loopback port for the browser to come back and trades the code it brings for
 * tokens. The calls go in that order: pkce and random_state, Listener::bind, auth_url or
 * picker_url, receive or receive_code, then exchange. The caller carries the values between them:
 * receive needs the state that went into the address, and exchange needs the same redirect and the
 * verifier behind the challenge. The listening socket belongs to the Listener, and failures come
 * back as CoreError values.
 */
#include "app/drive/oauth.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "app/drive/http.hpp"
#include "core/i18n.hpp"
#include "core/util/unicode.hpp"
#include "core/util/uuid.hpp"

namespace brimcott_framesift_lib::drive::oauth {

using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

namespace {

std::string system_text(int code) { return std::strerror(code); }

// Gives 16 random bytes as 32 lower-case hex digits without dashes, or the error of the random
// source.
Result<std::string> uuid_hex() {
  std::array<unsigned char, 16> bytes{};
  if (auto drawn = bfx_core::util::random_bytes(bytes.data(), bytes.size()); !drawn) return fail(drawn.error());
  // These two lines set the version (4) and variant bits of a random UUID, so 122 of the 128 bits
  // stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string base64url(const unsigned char* data, std::size_t size) {
  // EVP_EncodeBlock writes 4 characters for every 3 bytes begun and then a NUL, which the + 1
  // makes room for. The resize below drops the NUL again.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& ch : out) {
    if (ch == '+') ch = '-';
    if (ch == '/') ch = '_';
  }
  return out;
}

// URL-safe Base64 without fill; none for anything else.
std::optional<std::string> unbase64url(std::string text) {
  for (char& ch : text) {
    if (ch == '-') {
      ch = '+';
    } else if (ch == '_') {
      ch = '/';
    } else if (ch == '+' || ch == '/' || ch == '=') {
      return std::nullopt;
    }
  }
  // One character left over holds only 6 bits, less than a byte, so no Base64 text has that
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  // Tops the text up to a multiple of 4: 6 characters get 2 fill signs, 8 get none, which is what
  // the outer % 4 is for.
  std::size_t fill = (4 - text.size() % 4) % 4;
  text.append(fill, '=');
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the filled places as zero bytes. For 6 characters plus 2 fill signs it
  // says 6 bytes, and taking off the fill leaves the real 4.
  out.resize(static_cast<std::size_t>(n) - fill);
  return out;
}

// Only asks whether libcurl can parse the address; nothing is sent.
bool valid_address(const std::string& address) {
  CURLU* url = curl_url();
  if (!url) return false;
  const bool ok = curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(url);
  return ok;
}

// The query of "http://127.0.0.1" + target; none when that is no address.
std::optional<std::string> query_of(const std::string& target) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<std::string> out;
  const std::string address = "http://127.0.0.1" + target;
  if (curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
    char* query = nullptr;
    const CURLUcode got = curl_url_get(url, CURLUPART_QUERY, &query, 0);
    if (got == CURLUE_OK && query) {
      out = std::string(query);
    } else {
      // An address without a query gives an empty string, which differs from the none for an
      // address that can't be parsed.
      out = std::string();
    }
    if (query) curl_free(query);
  }
  curl_url_cleanup(url);
  return out;
}

// Looks for a whole word in a list parted by white space, as OAuth scopes are. A plain substring
// search would also match a longer scope that merely contains this one.
bool is_word(std::string_view words, std::string_view word) {
  std::size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && std::isspace(static_cast<unsigned char>(words[i]))) ++i;
    std::size_t j = i;
    while (j < words.size() && !std::isspace(static_cast<unsigned char>(words[j]))) ++j;
    if (j > i && words.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed connection into an error result; without it the SIGPIPE could
    // end the whole process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; nothing to tell it
    // send may take only part of the data, so the loop goes on with what is left.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Answers and then closes fd, so the caller must not use it afterwards. Each connection gets one
// answer, as the "connection: close" header says.
void respond(int fd, std::string_view status, const std::string& body) {
  std::string out = "HTTP/1.1 " + std::string(status) +
                    "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " + std::to_string(body.size()) +
                    "\r\nconnection: close\r\n\r\n" + body;
  write_all(fd, out);
  ::close(fd);
}

// Reads until the blank line that ends the headers; a request body is not waited for. The size
// test comes before each read of up to 2048 bytes, so the buffer ends at 18431 bytes at the most.
std::string read_request(int fd) {
  std::string buffer;
  for (;;) {
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) break;
    if (buffer.size() > 16383) break;
    char chunk[2048];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed, failed or timed out: judged on what came
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return bfx_core::util::to_valid_utf8(buffer);
}

// Takes the second word of the request line: "GET /?code=x HTTP/1.1" gives "/?code=x". With no
// second word the target is "/", which has no query and so gets a 404 in receive.
std::string target_of(const std::string& request) {
  std::string_view line(request);
  if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  };
  auto word_end = [&] {
    std::size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    return j;
  };
  skip_space();
  i = word_end();
  skip_space();
  const std::size_t end = word_end();
  if (end == i) return "/";
  return std::string(line.substr(i, end - i));
}

void sleep_poll() {
  // std::this_thread::sleep_for resumes after a signal for the rest of the time.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

bool is_id_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

}  // namespace

// The S256 challenge of PKCE: the verifier's SHA-256 as URL-safe Base64. The 32 bytes make 44
// characters, and 43 once the fill is gone.
std::string challenge_of(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

Result<Pkce> pkce() {
  auto first = uuid_hex();
  if (!first) return fail(first.error());
  auto second = uuid_hex();
  if (!second) return fail(second.error());
  Pkce out;
  // Two times 32 hex digits make 64 characters, within the 43 to 128 that PKCE allows for a
  // verifier.
  out.verifier = *first + *second;
  out.challenge = challenge_of(out.verifier);
  return out;
}

Result<std::string> random_state() { return uuid_hex(); }

// Gives an empty string when the configured address can't be parsed, so check for that before
// opening the browser.
std::string auth_url(const Client& client, const std::string& redirect, const std::string& challenge,
                     const std::string& state) {
  if (!valid_address(client.endpoints.auth)) return {};
  return client.endpoints.auth + "?" +
         http::form_encode({{"client_id", client.id},
                            {"redirect_uri", redirect},
                            {"response_type", "code"},
                            {"scope", "openid email " + std::string(kDriveScope)},
                            {"code_challenge", challenge},
                            {"code_challenge_method", "S256"},
                            {"state", state},
                            {"access_type", "offline"},
                            {"prompt", "consent select_account"}});
}

// Like auth_url, but it also has the user pick folders on Google's page; receive finds their ids
// in the redirect. The scope leaves out openid and email, so don't count on an email in the tokens
// that follow.
std::string picker_url(const Client& client, const std::string& redirect, const std::string& challenge,
                       const std::string& state, const std::optional<std::string>& login_hint) {
  if (!valid_address(client.endpoints.auth)) return {};
  Pairs pairs = {{"client_id", client.id},
                 {"redirect_uri", redirect},
                 {"response_type", "code"},
                 {"scope", std::string(kDriveScope)},
                 {"code_challenge", challenge},
                 {"code_challenge_method", "S256"},
                 {"state", state},
                 {"access_type", "offline"},
                 {"prompt", "consent"},
                 {"trigger_onepick", "true"},
                 {"allow_folder_selection", "true"},
                 {"mimetypes", "application/vnd.google-apps.folder"}};
  // Names the account to use, so that the user needn't choose it again.
  if (login_hint) pairs.emplace_back("login_hint", *login_hint);
  return client.endpoints.auth + "?" + http::form_encode(pairs);
}

Result<Listener> Listener::bind() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(CoreError::other(system_text(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Bound to the loopback address only, so other machines can't connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one. getsockname then writes the chosen port into
  // address, and the redirect address needs it.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Kept before close, which may change errno.
    const int code = errno;
    ::close(fd);
    return fail(CoreError::other(system_text(code)));
  }
  return Listener(fd, ntohs(address.sin_port));
}

Listener::~Listener() {
  // A negative fd_ stands for no socket, and there is nothing to close.
  if (fd_ >= 0) ::close(fd_);
}

// Both texts go into the HTML as they are, so pass only wording that needs no escaping.
std::string page(const std::string& title, const std::string& message) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Movra</title><style>"
         "body{font:16px -apple-system,system-ui,sans-serif;background:#0b0c0e;color:#e8e6e3;display:grid;"
         "place-items:center;height:100vh;margin:0}main{max-width:28rem;text-align:center}h1{font-size:20px}p{"
         "color:#a5a29d}</style></head><body><main><h1>" +
         title + "</h1><p>" + message + "</p></main></body></html>";
}

// Gives the decoded value of the first pair with this key; later ones with the same key are
// ignored. A key that is there with an empty value gives an empty string, not none.
std::optional<std::string> parse_redirect(std::string_view query, std::string_view key) {
  for (auto& [k, v] : http::form_decode(query)) {
    if (k == key) return std::move(v);
  }
  return std::nullopt;
}

// Splits the list at its commas and quietly drops what doesn't look like an id: "a1,,b/2, c3"
// gives "a1" and "c3". The result may be empty, and repeated ids stay.
std::vector<std::string> picked_ids(std::string_view query) {
  std::vector<std::string> out;
  auto value = parse_redirect(query, "picked_file_ids");
  if (!value) return out;
  std::string_view rest(*value);
  for (;;) {
    const auto comma = rest.find(',');
    std::string_view chunk = bfx_core::util::trim_white_space(rest.substr(0, comma));
    if (!chunk.empty() && chunk.size() <= 200 && std::all_of(chunk.begin(), chunk.end(), is_id_char)) {
      out.emplace_back(chunk);
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return out;
}

// Serves one connection at a time until a redirect with the right state brings a code or an error,
// the deadline passes or cancel is set. Requests that don't fit get a 404 and the wait goes on.
// Each path answers and closes its connection before it returns.
Result<Redirect> receive(const Listener& listener, const std::string& state, const CancelFlag& cancel,
                         Deadline deadline, const PageTexts& success) {
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  // With a blocking listener accept4 would sit until a browser came, and neither cancel nor the
  // deadline would be noticed.
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(CoreError::other(system_text(errno)));
  }
  if (cancel->load()) return fail(CoreError::cancelled());
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(CoreError::invalid_input(
          tr("Signing in to Google took too long. Try again.", "Masuk ke Google terlalu lama. Coba lagi.")));
    }
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int code = errno;
      // Nobody is waiting, or a signal came in between: sleep 150 ms, look at cancel and try
      // again. Other errors end the sign-in.
      if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) {
        sleep_poll();
        if (cancel->load()) return fail(CoreError::cancelled());
        continue;
      }
      return fail(CoreError::other(system_text(code)));
    }
    // accept4 gives a blocking socket; the receive time-out bounds a slow browser.
    timeval timeout{5, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);  // without it the read still ends
    const std::string request = read_request(fd);
    const auto query = query_of(target_of(request));
    std::optional<std::string> given_state = query ? parse_redirect(*query, "state") : std::nullopt;
    // The state is compared before code or error is looked at. A request for an icon, or one from
    // another program, thus can't end the sign-in or slip in a code.
    if (!query || !given_state || *given_state != state) {
      respond(fd, "404 Not Found", "");
      if (cancel->load()) return fail(CoreError::cancelled());
      continue;
    }
    auto code = parse_redirect(*query, "code");
    auto error = parse_redirect(*query, "error");
    if (code) {
      // Google lets the user untick single permissions and still sends a code. A redirect that
      // names no scope passes here; the token reply is looked at for it in tokens.
      if (auto scope = parse_redirect(*query, "scope"); scope && !is_word(*scope, kDriveScope)) {
        respond(fd, "200 OK",
                page(tr("Google Drive was not allowed", "Google Drive tidak diizinkan"),
                     tr("The box for Google Drive was left unticked, so Movra cannot put photos there. Go back to "
                        "Movra and connect again.",
                        "Kotak izin Google Drive tidak dicentang, jadi Movra tidak bisa menaruh foto di sana. Kembali "
                        "ke Movra dan hubungkan lagi.")));
        return fail(CoreError::invalid_input(no_drive_access()));
      }
      // An empty code doesn't count: the request goes on to the error check and, without an error,
      // to the 404 below.
      if (!code->empty()) {
        respond(fd, "200 OK", page(success.title, success.message));
        return Redirect{std::move(*code), picked_ids(*query)};
      }
    }
    if (error) {
      respond(fd, "200 OK",
              page(tr("Not connected", "Tidak terhubung"),
                   tr("Movra was not given access to Google Drive. You can close this tab.",
                      "Movra tidak diberi akses ke Google Drive. Tab ini boleh ditutup.")));
      // The user said no on Google's page, which counts as cancelling and not as a failure.
      if (*error == "access_denied") return fail(CoreError::cancelled());
      return fail(CoreError::other(
          tr("Google refused the sign-in (" + *error + ").", "Google menolak proses masuk (" + *error + ").")));
    }
    respond(fd, "404 Not Found", "");
    if (cancel->load()) return fail(CoreError::cancelled());
  }
}

// For a sign-in without the folder picker: the same wait with a fixed success page, and any picked
// ids are dropped.
Result<std::string> receive_code(const Listener& listener, const std::string& state, const CancelFlag& cancel,
                                 Deadline deadline) {
  PageTexts texts{tr("Movra is connected to Google Drive", "Movra terhubung ke Google Drive"),
                  tr("You can close this tab and go back to Movra.", "Tab ini boleh ditutup; kembali ke Movra.")};
  auto got = receive(listener, state, cancel, deadline, texts);
  if (!got) return fail(got.error());
  return std::move(got->code);
}

CoreError network(const std::string& description) {
  return CoreError::offline(
      tr("Could not reach Google: " + description, "Tidak dapat menghubungi Google: " + description));
}

std::string no_drive_access() {
  return tr(
      "Movra was not allowed to use Google Drive. Connect again, and on Google's page tick the box for Google Drive.",
      "Movra tidak diberi izin memakai Google Drive. Hubungkan lagi, lalu di halaman Google centang kotak izin Google "
      "Drive.");
}

// Recognises the text of no_drive_access in both languages, as it may have been made before the
// language was changed. The wording must stay the same, letter for letter, in both functions.
bool is_no_drive_access(const std::string& text) {
  return text ==
             "Movra was not allowed to use Google Drive. Connect again, and on Google's page tick the box for Google "
             "Drive." ||
         text ==
             "Movra tidak diberi izin memakai Google Drive. Hubungkan lagi, lalu di halaman Google centang kotak izin "
             "Google Drive.";
}

// Fails only when the exchange itself does, and then as offline. Any status in the reply is passed
// on for the caller to judge.
Result<FormReply> post_form(const std::string& endpoint, const Pairs& pairs, const std::string& ca_file) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  request.body = http::form_encode(pairs);
  request.limit = std::chrono::seconds(30);
  request.ca_file = ca_file;
  auto answer = http::exchange(request);
  if (!answer) return fail(network(answer.error()));
  FormReply out;
  out.status = answer->status;
  auto parsed = bfx_core::json::parse(answer->body);
  // A body that isn't JSON, such as an HTML error page, becomes null. The status is kept, and
  // member finds nothing in a null.
  out.body = parsed ? std::move(*parsed) : Json(nullptr);
  return out;
}

namespace {

// Gives null for a missing key and for a value that is no object. The pointer leads into value, so
// it must not outlive it.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Reads the email from the middle of the token's three dotted parts, which is Base64 of a JSON
// object. Each step that fails gives no email and no error, so the sign-in can still succeed
// without it.
std::optional<std::string> email_of_id_token(const std::string& token) {
  const auto first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  std::string payload = token.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  while (!payload.empty() && payload.back() == '=') payload.pop_back();
  auto bytes = unbase64url(payload);
  if (!bytes) return std::nullopt;
  auto parsed = bfx_core::json::parse(*bytes);
  if (!parsed) return std::nullopt;
  const Json* email = member(*parsed, "email");
  if (!email || !email->is_string()) return std::nullopt;
  return email->get<std::string>();
}

}  // namespace

// Turns a token reply into Tokens or an error to show. Only the access token is required; other
// fields that are missing or of the wrong type keep their defaults.
Result<Tokens> tokens(std::uint16_t status, const Json& body) {
  if (status >= 200 && status <= 299) {
    Tokens out;
    const Json* access = member(body, "access_token");
    if (!access || !access->is_string()) return fail(CoreError::other("Google gave no access token"));
    out.access_token = access->get<std::string>();
    if (const Json* expires = member(body, "expires_in"); expires && expires->is_number_unsigned()) {
      out.expires_in = expires->get<std::uint64_t>();
    } else if (expires && expires->is_number_integer() && expires->get<std::int64_t>() >= 0) {
      out.expires_in = static_cast<std::uint64_t>(expires->get<std::int64_t>());
    }
    if (const Json* refresh = member(body, "refresh_token"); refresh && refresh->is_string()) {
      out.refresh_token = refresh->get<std::string>();
    }
    if (const Json* id_token = member(body, "id_token"); id_token && id_token->is_string()) {
      out.email = email_of_id_token(id_token->get<std::string>());
    }
    if (const Json* scope = member(body, "scope"); scope && scope->is_string()) {
      out.drive_granted = is_word(scope->get<std::string>(), kDriveScope);
    }
    return out;
  }
  const Json* error = member(body, "error");
  const std::string name = error && error->is_string() ? error->get<std::string>() : "unknown";
  // Asked before the status, because this word means the grant is gone and only connecting again
  // helps.
  if (name == "invalid_grant") {
    return fail(
        CoreError::invalid_input(tr("Movra's access to Google Drive has ended. Connect Google Drive again.",
                                    "Akses Movra ke Google Drive sudah berakhir. Hubungkan Google Drive lagi.")));
  }
  // Server errors and 429 (too many requests) pass with time, so they are reported as offline and
  // not as a refusal.
  if (status >= 500 || status == 429) {
    return fail(CoreError::offline(tr("Google is busy (" + name + ").", "Google sedang sibuk (" + name + ").")));
  }
  return fail(CoreError::other(
      tr("Google refused the sign-in (" + name + ").", "Google menolak proses masuk (" + name + ").")));
}

// Google compares the redirect with the one in the sign-in address and hashes the verifier to
// check it against the challenge. Both must therefore come from the same sign-in as the code.
Result<Tokens> exchange(const Client& client, const std::string& code, const std::string& verifier,
                        const std::string& redirect) {
  auto reply = post_form(client.endpoints.token,
                         {{"grant_type", "authorization_code"},
                          {"code", code},
                          {"code_verifier", verifier},
                          {"redirect_uri", redirect},
                          {"client_id", client.id},
                          {"client_secret", client.secret}},
                         client.ca_file);
  if (!reply) return fail(reply.error());
  return tokens(reply->status, reply->body);
}

Status revoke(const Client& client, const std::string& token) {
  auto reply = post_form(client.endpoints.revoke, {{"token", token}}, client.ca_file);
  if (!reply) return fail(reply.error());
  // A 400 counts as done too: a token that Google no longer accepts has nothing left to take back.
  if ((reply->status >= 200 && reply->status <= 299) || reply->status == 400) return {};
  return fail(CoreError::other("Google answered HTTP " + std::to_string(reply->status) + " when revoking"));
}

}  // namespace brimcott_framesift_lib::drive::oauth
