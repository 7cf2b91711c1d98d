/*
 * Downloads one model over HTTP into a part file and hands it to the install step only after its
 * size and SHA-256 digest are checked against the table entry. `model` does the set-up and the
 * final checks. While curl runs, two callbacks write, hash, count and watch for cancellation, and
 * leave the reason for a stop in a `Transfer`. They run inside `curl_easy_perform` on the calling
 * thread, so that record needs no lock.
 */
#include "ai/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "ai/provision.hpp"
#include "core/error.hpp"

namespace bfx_ai::download {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

std::string os_text(int code) { return bfx_core::error::SystemError::from_errno(code).text(); }

// The pointers are borrowed from `model` and must outlive the transfer. The flags at the end exist
// because curl reports only that a callback stopped it, not why.
struct Transfer {
  const registry::ModelEntry* entry;
  const std::atomic<bool>* cancel;
  const std::function<void(std::uint64_t)>* progress;
  int fd = -1;
  EVP_MD_CTX* digest = nullptr;
  std::uint64_t received = 0;
  std::uint64_t reported = 0;
  bool oversize = false;
  bool cancelled = false;
  std::optional<int> write_errno;
};

// Any return value other than `n` makes curl abort, so each early exit first notes its reason in
// `t`.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Checked before the write, so the part file never grows past the expected size, whatever the
  // server sends.
  if (t.received + n > t.entry->bytes) {
    t.oversize = true;
    return 0;  // stops the transfer
  }
  EVP_DigestUpdate(t.digest, data, n);
  std::size_t done = 0;
  // `write` may take only part of the data or be interrupted by a signal, so it repeats until the
  // chunk is stored.
  while (done < n) {
    const ssize_t w = ::write(t.fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t.write_errno = w < 0 ? errno : EIO;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  t.received += n;
  // A line a MiB, or a hundredth of a smaller file: a model of a few hundred
  // KiB on a slow line still shows its bar moving.
  const std::uint64_t step = std::clamp<std::uint64_t>(t.entry->bytes / 100, 1, kMiB);
  // A file of 500,000 bytes reports every 5,000 bytes or more, one of 350,000,000 every MiB. The
  // second condition makes sure the last, possibly smaller, step is reported too.
  if (t.received - t.reported >= step || t.received == t.entry->bytes) {
    (*t.progress)(t.received);
    t.reported = t.received;
  }
  if (t.cancel->load()) {
    t.cancelled = true;
    return 0;
  }
  return n;
}

// curl also calls this while no data arrives, so a cancel is noticed during connecting or a stall,
// when `on_data` does not run.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel->load()) {
    t.cancelled = true;
    return 1;
  }
  return 0;
}

// Separates failures of the connection from the rest, such as an HTTP error status, so that
// `request_error` can tell them apart.
bool unreached(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
      return true;
    default:
      return false;
  }
}

}  // namespace

// `call_once` makes concurrent first callers wait until curl's process-wide set-up is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Blocks until the file is installed or the job has failed. There is no resume: O_TRUNC starts
// each attempt from an empty part file.
AiResult<void> model(const fs::path& dir, const registry::ModelEntry& entry, const std::atomic<bool>& cancel,
                     const std::function<void(std::uint64_t)>& progress, Limits limits) {
  if (entry.url.empty()) return std::unexpected(AiError::download("no download address is known for this model"));
  global_init();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(AiError::io(ec.message()));
  const fs::path part = provision::part_path(dir, entry);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(AiError::io(os_text(errno)));
  bool handed_over = false;
  // Whatever ends the job before the install step removes the part file.
  auto cleanup = [&](int* f) {
    if (*f >= 0) ::close(*f);
    if (!handed_over) ::unlink(part.c_str());
  };
  int fd_holder = fd;
  // Declared before the digest and the curl handle, so it is destroyed after them and the
  // descriptor stays open as long as they exist.
  std::unique_ptr<int, decltype(cleanup)> guard(&fd_holder, cleanup);
  if (cancel.load()) return std::unexpected(AiError::cancelled());

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  Transfer t{
      .entry = &entry, .cancel = &cancel, .progress = &progress, .fd = fd, .digest = digest.get(), .write_errno = {}};

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(AiError::download("the HTTP client could not start"));
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, entry.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Without this an HTTP error page would be written to the part file as if it were the model.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  // Gives up when less than one byte a second arrives for the whole `low_speed` time. No limit is
  // set on the total time, so a slow but steady download may finish.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // curl calls the progress function only when this is switched off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  const CURLcode code = curl_easy_perform(c);

  // The recorded reasons come before `code`, because each of them also makes curl return an error
  // that would hide the real cause.
  if (t.cancelled) return std::unexpected(AiError::cancelled());
  if (t.oversize) return std::unexpected(AiError::download_verify(entry.title));
  if (t.write_errno) return std::unexpected(AiError::io(os_text(*t.write_errno)));
  if (code != CURLE_OK) {
    std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    return std::unexpected(provision::request_error(entry.url, unreached(code), std::move(text)));
  }
  // Forces the data to disk before the install step, so a write error that shows up late still
  // fails the job here.
  if (::fsync(fd_holder) != 0) return std::unexpected(AiError::io(os_text(errno)));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(digest.get(), out, &len);
  const std::string got = provision::hex(std::span<const std::uint8_t>(out, len));
  // Catches a file that ended too early as well as altered content; the digest was built from the
  // bytes as they arrived.
  if (!provision::matches(entry, t.received, got)) return std::unexpected(AiError::download_verify(entry.title));
  // Closed by hand because `close` can report an error too. The holder is set to -1 on both paths
  // so that the guard does not close the descriptor again.
  if (::close(fd_holder) != 0) {
    fd_holder = -1;
    return std::unexpected(AiError::io(os_text(errno)));
  }
  fd_holder = -1;
  // From here the guard leaves the part file alone, so a failed install has to remove it itself.
  handed_over = true;
  auto installed = provision::finish_install(dir, entry, part);
  if (!installed) ::unlink(part.c_str());
  return installed;
}

}  // namespace bfx_ai::download
