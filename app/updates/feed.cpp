/*
 * Asks the update server for a newer version and downloads its package. `endpoint` builds the
 * address, `check` fetches the manifest into memory and hands it to `read_manifest`, which picks a
 * package's address and signature into a Handle; `download` takes that Handle and returns the
 * package as a temporary file once its signature has been verified. Both transfers take their curl
 * handle from `easy` and can be stopped through `on_progress`. A successful result holding an
 * empty optional means that there is no update, while an error's kind tells a bad answer from a
 * failed connection, transfer or write.
 */
#include "app/updates/feed.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/utsname.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "app/build_info.hpp"
#include "core/error.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::updates {

using bfx_core::json::Json;

namespace {

// 1,048,576 bytes. The limit is applied to the bytes as they arrive, so it holds whatever length
// the server announces.
constexpr std::size_t kManifestCap = std::size_t{1} << 20;

// curl's global setup has to run before the first handle is made and must not be raced by two
// threads; `call_once` gives both.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// For an answer that arrived but cannot be used, in contrast to `Http`, where none came.
UpdaterError answer_error(std::string text) { return {UpdaterError::Kind::Answer, std::move(text)}; }

// Tells whether `count` ASCII digits stand at `at`. A range past the end is false, not an error,
// so a true result also means that those positions may be read.
bool digits(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Reads two digits without checking them: `digits` must have accepted the same place first. "07"
// gives 0 * 10 + 7 = 7.
int two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// A manifest, held in memory up to its cap.
struct Body {
  std::string bytes;
  // Tells a stop for size from other failures, since curl reports both as a failed write.
  bool over = false;
};

// curl takes a return value smaller than the number of bytes offered as an order to abort the
// transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  // Tested before the bytes are added, so the text never grows beyond the cap; a manifest of
  // exactly that size still passes.
  if (body->bytes.size() + n > kManifestCap) {
    body->over = true;
    return 0;
  }
  body->bytes.append(data, n);
  return n;
}

// A package, written to its file as it arrives and hashed on the way.
struct PackageSink {
  // Borrowed: `download` keeps the descriptor's owner and closes it.
  int fd = -1;
  Sha256 sha;
  std::uint64_t written = 0;
  bool over = false;
  int write_error = 0;  // the system's error number of a refused write
  // Points at the caller's callback, which may be empty. It must be set before the transfer
  // starts, because `on_package` dereferences it for each chunk.
  const Piece* piece = nullptr;
  CURL* curl = nullptr;
};

size_t on_package(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<PackageSink*>(user);
  const size_t n = size * count;
  // Catches a package whose length was not announced or was announced too small; an honest length
  // past the cap is refused by curl itself through the limit set in `download`.
  if (sink->written + n > kPackageCap) {
    sink->over = true;
    return 0;
  }
  if (const int e = bfx_core::util::write_all(sink->fd, {reinterpret_cast<const std::uint8_t*>(data), n}); e != 0) {
    sink->write_error = e;
    return 0;
  }
  // Hashed and counted only after the write succeeded, so the hash and `written` describe the
  // bytes handed to the file.
  sink->sha.add({data, n});
  sink->written += n;
  if (*sink->piece) {
    // curl leaves -1 when the server names no length, and the callback then gets no total. Its
    // first argument is the size of this chunk, not a running sum.
    curl_off_t length = -1;
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*sink->piece)(n, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
  return n;
}

// Any value but 0 makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK. `user` is the
// address of the caller's function, which must live until the transfer returns; an empty function
// never stops it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const std::function<bool()>*>(user);
  return (stop && *stop && (*stop)()) ? 1 : 0;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Makes a handle with the settings both transfers share, or an empty pointer if curl cannot start.
// curl writes into `error_text` during the transfer, so the buffer must hold CURL_ERROR_SIZE bytes
// and outlive the handle; the callers declare it first for that reason.
Easy easy(const std::string& url, const FeedSettings& settings, char* error_text) {
  init_curl();
  Easy curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its time-outs, which would not do in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A redirect is not followed. In `check` it then counts as a status outside 200 to 299 and
  // becomes an error.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  static const std::string agent = std::string(build::kProductName) + "/" + std::string(build::kVersion);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  if (!settings.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
  return curl;
}

// Prefers the detailed text of the transfer; curl does not fill the buffer for every failure, and
// then the general text of the code serves.
std::string curl_text(CURLcode code, const char* error_text) {
  return error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
}

// A missing key and a value that is not a string give the same empty result, so callers need one
// test for both.
std::optional<std::string> text_of(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The kernel's name for the hardware, such as x86_64. It goes into the address asked for and into
// the platform key looked up in the manifest, so both must come from here to agree.
std::string machine() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

std::expected<std::string, std::string> endpoint(const FeedSettings& settings, std::string_view current_version) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::unexpected(std::string("the address reader could not start"));
  // For server S, machine x86_64 and version 1.2.3 this is
  // S/api/v1/updates/linux/x86_64/1.2.3?bundle=archive.
  const std::string whole =
      settings.server + "/api/v1/updates/linux/" + machine() + "/" + std::string(current_version) + "?bundle=archive";
  // The parsed address serves only to reject a malformed one and to read its scheme; the text
  // built above is what is returned.
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return std::unexpected(std::string("no scheme"));
  }
  // Copied before the release, because curl allocated the text and `curl_free` ends its life.
  const std::string got = scheme;
  curl_free(scheme);
  if (got != "https") return std::unexpected("not an https address: " + got);
  return whole;
}

bool is_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (s.size() < 20 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) ||
      s[16] != ':' || !digits(s, 17, 2)) {
    return false;
  }
  // The digits were checked above, as `two` requires. Seconds may be 60, which the standard allows
  // for a leap second.
  if (two(s, 5) < 1 || two(s, 5) > 12 || two(s, 8) < 1 || two(s, 8) > 31 || two(s, 11) > 23 || two(s, 14) > 59 ||
      two(s, 17) > 60) {
    return false;
  }
  // Just past the seconds; what follows is an optional fraction and then the required zone.
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A point must be followed by at least one digit.
    if (at == start) return false;
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
  // An offset such as +05:30 takes exactly the last six characters. The length is compared first,
  // so the reads after it stay inside the text.
  return at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && digits(s, at + 1, 2) && s[at + 3] == ':' &&
         digits(s, at + 4, 2) && two(s, at + 1) <= 23 && two(s, at + 4) <= 59;
}

// The version, `notes` and `pub_date` are checked before the versions are compared, so a malformed
// manifest is an error even when it offers nothing new. A missing package matters only for a newer
// version.
std::expected<std::optional<Found>, UpdaterError> read_manifest(const Json& manifest, std::string_view current_version,
                                                                std::string_view arch) {
  if (!manifest.is_object()) return std::unexpected(answer_error("the manifest is not a JSON object"));
  auto version_text = text_of(manifest, "version");
  if (!version_text) return std::unexpected(answer_error("the manifest has no \"version\""));
  auto offered = Version::parse(*version_text);
  if (!offered) return std::unexpected(answer_error("the manifest's version is not a semantic version"));
  auto running = Version::parse(current_version);
  if (!running) return std::unexpected(answer_error("the running version is not a semantic version"));
  std::optional<std::string> notes;
  if (auto it = manifest.find("notes"); it != manifest.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(answer_error("the manifest's \"notes\" is not a text"));
    notes = it->get<std::string>();
  }
  if (auto it = manifest.find("pub_date"); it != manifest.end() && !it->is_null()) {
    if (!it->is_string() || !is_rfc3339(it->get<std::string>())) {
      return std::unexpected(answer_error("the manifest's \"pub_date\" is not an RFC 3339 date-time"));
    }
  }
  // The same or an older version is no update: a running 1.2.0 ignores both 1.2.0 and 1.1.9.
  if (*offered <= *running) return std::optional<Found>{};

  const std::string os_arch = "linux-" + std::string(arch);
  std::optional<Handle> handle;
  // An entry counts only if it has both the address and the signature; with one of them missing
  // the search goes on.
  auto entry = [&](const Json& object) -> std::optional<Handle> {
    auto url = text_of(object, "url");
    auto signature = text_of(object, "signature");
    if (!url || !signature) return std::nullopt;
    return Handle{offered->to_string(), *url, *signature};
  };
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    // The more specific key comes first: on x86_64 `linux-x86_64-archive` is tried before
    // `linux-x86_64`.
    for (const std::string& key : {os_arch + "-archive", os_arch}) {
      if (auto it = platforms->find(key); it != platforms->end() && it->is_object()) {
        handle = entry(*it);
        if (handle) break;
      }
    }
  }
  // Last resort: a manifest for a single platform may carry `url` and `signature` at its top
  // level.
  if (!handle) handle = entry(manifest);
  if (!handle) return std::unexpected(answer_error("the manifest has no package for " + os_arch));
  if (!handle->url.starts_with("https://")) {
    return std::unexpected(answer_error("the package address is not an https address"));
  }
  return Found{offered->to_string(), notes, manifest, std::move(*handle)};
}

std::expected<std::optional<Found>, UpdaterError> check(const std::string& url, const FeedSettings& settings,
                                                        std::string_view current_version,
                                                        const std::function<bool()>& stop) {
  char error_text[CURL_ERROR_SIZE] = {};
  Easy curl = easy(url, settings, error_text);
  if (!curl) return std::unexpected(UpdaterError{UpdaterError::Kind::Http, "the HTTP client could not start"});
  CURL* c = curl.get();
  Body body;
  // Limits the whole transfer, which suits a small manifest; `download` limits only stalls.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(settings.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // curl calls the progress function only when this is switched off, so without it `stop` would
  // have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  // curl keeps the list by pointer and does not copy it, so it has to live until the transfer is
  // over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(c);
  // A body too large to be a manifest is a wrong answer, not a lost connection.
  if (body.over) return std::unexpected(answer_error("the answer is larger than a manifest can be"));
  if (code != CURLE_OK) return std::unexpected(UpdaterError{UpdaterError::Kind::Http, curl_text(code, error_text)});
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // 204 is the server's way to say that there is no update. It has no body, so it must be handled
  // before the parsing.
  if (status == 204) return std::optional<Found>{};
  if (status < 200 || status > 299) {
    return std::unexpected(answer_error("the server answered with status " + std::to_string(status)));
  }
  if (!bfx_core::util::is_valid_utf8(body.bytes)) return std::unexpected(answer_error("the answer is not UTF-8 text"));
  auto parsed = bfx_core::json::parse(body.bytes);
  if (!parsed) return std::unexpected(answer_error("the answer is not JSON: " + parsed.error()));
  return read_manifest(*parsed, current_version, machine());
}

std::expected<PackageFile, UpdaterError> download(const FeedSettings& settings, const Handle& handle,
                                                  const Piece& piece, const std::function<bool()>& stop,
                                                  const std::filesystem::path& folder) {
  char error_text[CURL_ERROR_SIZE] = {};
  Easy curl = easy(handle.url, settings, error_text);
  if (!curl) return std::unexpected(UpdaterError{UpdaterError::Kind::Http, "the HTTP client could not start"});
  CURL* c = curl.get();
  const auto system_error = [](const std::filesystem::path& path, int code) {
    return UpdaterError{UpdaterError::Kind::Install, "could not write " + bfx_core::util::to_valid_utf8(path.native()) +
                                                         ": " + bfx_core::error::SystemError::from_errno(code).text()};
  };
  // A folder that already exists is no error here.
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return std::unexpected(system_error(folder, made.value()));
  // The package's file is this process's temporary until it is dropped:
  // whatever ends this call early removes it, and so does a sweep once the
  // process is gone.
  std::optional<PackageFile> file;
  PackageSink sink;
  {
    const std::filesystem::path path = bfx_core::util::temporary_beside(folder / "package");
    int raw;
    // O_EXCL and O_NOFOLLOW make sure that the file is newly created and not one, or a link,
    // already at that name; 0600 keeps it to the user. The call is repeated when a signal
    // interrupts it.
    do raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(system_error(path, errno));
    // Taken into ownership only after the open succeeded, so a failed open never removes a file
    // this call did not create. The size stays 0 until the package is complete.
    file.emplace(path, 0);
    sink.fd = raw;
  }
  // Declared after `file`, so on an early return the descriptor is closed before the file is
  // removed.
  bfx_core::util::UniqueFd fd(sink.fd);
  sink.piece = &piece;
  sink.curl = c;
  // No limit on the whole: a large package on a slow line takes its time,
  // but a connection that stalls for the check's time-out ends.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.timeout.count()));
  // Less than one byte a second over the whole time-out counts as a stall and ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.timeout.count()));
  // A status of 400 or more fails the transfer, so an error page is not stored as a package.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // An announced length past the cap is refused before the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kPackageCap));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_package);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
  const CURLcode code = curl_easy_perform(c);
  // Too large is what the package is, not a lost connection: the user reads
  // this reason.
  if (sink.over || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(UpdaterError{UpdaterError::Kind::Answer, "the package is larger than 1 GiB"});
  }
  // Looked at before curl's own code, which would say only that writing failed and not why.
  if (sink.write_error != 0) return std::unexpected(system_error(file->path(), sink.write_error));
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    return std::unexpected(UpdaterError{UpdaterError::Kind::Transfer, "the download was stopped"});
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return std::unexpected(
        UpdaterError{UpdaterError::Kind::Transfer, "the server answered with status " + std::to_string(status)});
  }
  if (code != CURLE_OK) {
    // Failures to reach the server, and time-outs, are reported as `Http`; one that breaks off a
    // running transfer in another way is a `Transfer` error.
    const bool network = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                         code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SSL_CONNECT_ERROR;
    return std::unexpected(
        UpdaterError{network ? UpdaterError::Kind::Http : UpdaterError::Kind::Transfer, curl_text(code, error_text)});
  }
  // A full disk can show itself only at the close.
  if (fd.close() != 0) return std::unexpected(system_error(file->path(), errno));
  // The hash was gathered while the bytes arrived, so the file is not read again. If the check
  // fails, `file` is dropped on return and takes the download with it.
  if (auto verified = verify_package(handle.signature, handle.version, settings.public_key, sink.sha.hex());
      !verified) {
    return std::unexpected(verified.error());
  }
  // Hands the temporary to the caller together with its final size; from here on its removal is up
  // to the returned object.
  return PackageFile(std::move(*file), sink.written);
}

}  // namespace brimcott_framesift_lib::updates
