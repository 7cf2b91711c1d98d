/*
 * Runs one blocking HTTPS exchange per call through libcurl and offers the URL and form-text
 * helpers that go with it. `exchange` keeps a `Transfer` on its stack, which curl's callbacks fill
 * while the request runs, or they hand the body to the caller's sink. An HTTP error status is
 * still a `Response`; the error text is for exchanges that did not complete or whose answer was
 * refused. Each call makes its own curl handle, so nothing of one request carries over to the
 * next.
 */
#include "app/drive/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::drive::http {

namespace {

// The state that curl's callbacks reach through their user pointer. It borrows the request and the
// handle, so it is valid only while `exchange` runs.
struct Transfer {
  const Request* request = nullptr;
  CURL* curl = nullptr;
  Response response;
  bool over_cap = false;
  bool refused = false;
};

// Curl calls this for each piece of the body; returning anything but the piece's length ends the
// exchange. The status is known by then, so it can decide whether a piece goes to the sink or into
// `response.body`.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  bool to_sink = static_cast<bool>(t->request->sink);
  if (to_sink && t->request->sink_only_status) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    to_sink = status == *t->request->sink_only_status;
  }
  if (to_sink) {
    if (t->request->sink(std::string_view(data, n))) return n;
    t->refused = true;
    return 0;
  }
  // Checked before appending, so the body never grows past the cap: with a cap of 10 and 8 bytes
  // held, a piece of 3 is refused. Bytes given to the sink are not counted.
  if (t->response.body.size() + n > t->request->cap) {
    t->over_cap = true;
    return 0;  // curl ends the exchange with a write error
  }
  t->response.body.append(data, n);
  return n;
}

// Curl also calls this while no data moves, so a stop request is noticed on a stalled connection
// too. The same count may be reported more than once.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->abort && t->request->abort->load()) return 1;  // curl ends with "aborted by callback"
  if (t->request->sent && sent > 0) t->request->sent(static_cast<std::uint64_t>(sent));
  return 0;
}

// 16,777,216 gives "16 MiB"; a cap that is not a whole number of MiB, such as 1000, is given in
// bytes.
std::string cap_text(std::size_t cap) {
  if (cap % (1024 * 1024) == 0) return "the answer is larger than " + std::to_string(cap / (1024 * 1024)) + " MiB";
  return "the answer is larger than " + std::to_string(cap) + " bytes";
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new status line: an interim answer's headers are not this one's
    return n;
  }
  // Lines without a colon, such as the blank one that ends the headers, are skipped. Repeated
  // headers are kept as separate entries in their order.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

// Curl's global setup must not run twice at once; threads that arrive during the first call wait
// for it to finish.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<Response, std::string> exchange(const Request& request) {
  init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("the HTTP client could not start"));
  CURL* c = curl.get();
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.request = &request;
  t.curl = c;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back as an ordinary answer, so the caller can check its target before going
  // there, as `thumbnail` does.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // The limit covers the whole exchange, from connecting to the last byte; curl takes 0 as no
  // limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.limit.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.sent || request.abort) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }

  const bool with_body = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  static const std::string kEmpty;
  // `body_ref` wins over `body`. Curl does not copy POSTFIELDS, so the bytes must stay in place
  // until the transfer ends; the reference avoids a copy here as well.
  const std::string& body = request.body_ref ? *request.body_ref : request.body ? *request.body : kEmpty;
  if (with_body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // PUT and PATCH are set up as a POST above, and only the method word is replaced here. Other
  // methods, such as DELETE, go out without a body.
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // Without this curl holds every body for a second waiting for "100 Continue".
  headers = curl_slist_append(headers, "Expect:");
  // Curl uses the list without copying it, so it is freed only when the function returns, after
  // the transfer.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    // Curl reports a refused piece just as a write error, so the flag is asked first to give the
    // real reason.
    if (t.over_cap) return std::unexpected(cap_text(request.cap));
    if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string("the transfer was stopped"));
    return std::unexpected(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Callers that expect raw bytes, such as pictures, turn `text` off; otherwise a body that is not
  // UTF-8 fails the call whatever its status.
  if (request.text && !bfx_core::util::is_valid_utf8(t.response.body)) {
    return std::unexpected(std::string("the answer is not UTF-8 text"));
  }
  t.response.status = static_cast<std::uint16_t>(status);
  return std::move(t.response);
}

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string url_text(CURLUcode code) { return curl_url_strerror(code); }

// Curl allocates the text it returns; it is copied and released here, so callers own a plain
// string.
std::expected<std::string, std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (auto code = curl_url_get(url, which, &text, flags); code != CURLUE_OK) return std::unexpected(url_text(code));
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::expected<std::string, std::string> resolve(const std::string& base, const std::string& reference) {
  UrlHandle url(curl_url(), &curl_url_cleanup);
  if (!url) return std::unexpected(std::string("out of memory"));
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0); code != CURLUE_OK) {
    return std::unexpected(url_text(code));
  }
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0); code != CURLUE_OK) {
    return std::unexpected(url_text(code));
  }
  return part(url.get(), CURLUPART_URL);
}

std::expected<Origin, std::string> origin_of(const std::string& address) {
  UrlHandle url(curl_url(), &curl_url_cleanup);
  if (!url) return std::unexpected(std::string("out of memory"));
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0); code != CURLUE_OK) {
    return std::unexpected(url_text(code));
  }
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme) return std::unexpected(scheme.error());
  if (!host) return std::unexpected(host.error());
  if (!port) return std::unexpected(port.error());
  return Origin{*scheme, *host, *port};
}

// Encodes byte by byte in the form style: "a b" becomes "a+b", "~" becomes "%7E" and "é" in UTF-8
// becomes "%C3%A9". Pairs keep their order, and an empty value still gets its "=".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    for (unsigned char ch : text) {
      if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '*' || ch == '-' ||
          ch == '.' || ch == '_') {
        out.push_back(static_cast<char>(ch));
      } else if (ch == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[ch >> 4]);
        out.push_back(kHex[ch & 15]);
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    encode(out, key);
    out.push_back('=');
    encode(out, value);
  }
  return out;
}

namespace {

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is kept as it stands: "%41" gives "A", but "%4" and "%zz"
// stay unchanged.
std::string decode_part(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '+') {
      out.push_back(' ');
    } else if (ch == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(ch);
    }
  }
  // Repaired only after all bytes are joined, because one character may be spread over several
  // escapes.
  return bfx_core::util::to_valid_utf8(out);
}

}  // namespace

// The query is split before anything is decoded, so an escaped "%26" or "%3D" stays inside its key
// or value. "a=1&&b" gives ("a", "1") and ("b", ""); repeated keys are all kept.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view chunk = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (chunk.empty()) continue;
    // Only the first "=" separates key and value, so "t=x=y" gives the value "x=y".
    const auto eq = chunk.find('=');
    out.emplace_back(decode_part(chunk.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : decode_part(chunk.substr(eq + 1)));
  }
  return out;
}

}  // namespace brimcott_framesift_lib::drive::http
