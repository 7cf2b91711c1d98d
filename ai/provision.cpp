/*
 * Decides whether a model file on disk is the one its table entry describes, and installs one from
 * a file the user picks. `verify` works from cheap to costly: the stamp companion, then the
 * verdicts noted in this process, and only then a hash. `install_from_file` streams a checked copy
 * into the part file and hands it to `finish_install`, whose rename and fresh stamp let the next
 * `verify` answer without hashing. Shared between threads are the note map, guarded by
 * `g_notes_mutex`, and an atomic count of hashed files.
 */
#include "ai/provision.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error.hpp"
#include "core/util/file.hpp"

namespace bfx_ai::provision {

namespace fs = std::filesystem;
using registry::ModelEntry;

namespace {

// One mebibyte per read for both the hashing and the copying loop, so memory use stays the same
// however large the model is.
constexpr std::size_t kBlock = std::size_t{1} << 20;

// Raised by `sha256_file` alone; the digest that `install_from_file` computes while copying is not
// counted. Relaxed order is enough because no other data is published through it.
std::atomic<std::uint64_t> g_hashes{0};

std::string os_text(int code) { return bfx_core::error::SystemError::from_errno(code).text(); }

// A SHA-256 digest fed in pieces.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  // Ends the digest, so call it once and feed nothing afterwards. The buffer has room for the
  // longest digest OpenSSL knows; SHA-256 fills 32 bytes, which become 64 characters.
  std::string finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), out, &len);
    return hex(std::span<const std::uint8_t>(out, len));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

using Fd = bfx_core::util::UniqueFd;

// Reads up to `size` bytes, repeating after interruptions; -1 on error.
ssize_t read_some(int fd, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// `write` may accept fewer bytes than offered, so the loop moves on by what was taken. A result of
// zero counts as failure, otherwise the loop could spin without progress.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads a stamp companion whole. None covers every failure, which `verify` treats as having no
// stamp. `O_NONBLOCK` keeps the open from hanging if the name turns out to be a pipe, and the size
// limit bounds the allocation below.
std::optional<std::string> read_small(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) return std::nullopt;
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = read_some(fd.get(), reinterpret_cast<std::uint8_t*>(out.data()) + got, out.size() - got);
    // Zero here means the file shrank after its size was taken; a partly filled text is dropped
    // rather than compared.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return out;
}

// Written beside the file under a temporary name and renamed; a failure is
// ignored by every caller (a missing stamp only costs one more hash).
void write_stamp(const fs::path& path, const std::string& text) { (void)bfx_core::util::write_file(path, text); }

// The verdicts of hashed stamps in this process, so a stamp that cannot be
// written (a read-only folder) is still hashed only once.
struct Note {
  // The verdict holds only while the file still has this stamp; `verify` compares the two before
  // reusing it.
  std::string stamp;
  ModelState state;
};
// Held for the lookup and for the store, never during a hash, so a long hash does not block other
// models. Two threads may therefore hash the same file at once, and the later store wins.
std::mutex g_notes_mutex;
std::map<std::string, Note>& notes() {
  static std::map<std::string, Note> n;
  return n;
}

}  // namespace

std::string_view state_text(ModelState state) {
  switch (state) {
    case ModelState::Missing:
      return "missing";
    case ModelState::Installed:
      return "installed";
    case ModelState::Corrupt:
      return "corrupt";
  }
  return "missing";
}

fs::path model_path(const fs::path& dir, const ModelEntry& entry) { return dir / entry.file; }
// The part file sits in the same folder as the model, so the final rename stays a plain rename
// within one directory.
fs::path part_path(const fs::path& dir, const ModelEntry& entry) { return dir / ("." + entry.file + ".part"); }
fs::path verified_path(const fs::path& dir, const ModelEntry& entry) { return dir / ("." + entry.file + ".verified"); }
fs::path provider_path(const fs::path& dir, const ModelEntry& entry) { return dir / ("." + entry.file + ".provider"); }

// The high half of each byte comes first: 0xA7 becomes "a7". Digests in the table are compared
// with this text character by character.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Only the size and whole seconds enter the text: 1000 bytes modified at second 1700000000 give
// "1000:1700000000". Negative values are refused because both casts are to unsigned.
std::optional<std::string> stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0 || st.st_size < 0) return std::nullopt;
  return fmt::format("{}:{}", static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtim.tv_sec));
}

AiResult<std::string> sha256_file(const fs::path& path) {
  // Takes the error code by value, so `errno` is read at the point of failure, before formatting
  // the message could change it.
  const auto failed = [&](int code) {
    return std::unexpected(AiError::io(fmt::format("{}: {}", path.string(), os_text(code))));
  };
  // Without `O_NONBLOCK`, opening a pipe with no writer would wait forever; this way the open
  // returns and the regular-file check below refuses it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(EINVAL);
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // only a hint
  g_hashes.fetch_add(1, std::memory_order_relaxed);
  Sha256 digest;
  std::vector<std::uint8_t> buffer(kBlock);
  for (;;) {
    const ssize_t n = read_some(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return failed(errno);
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return digest.finish();
}

bool matches(const ModelEntry& entry, std::uint64_t bytes, std::string_view digest) {
  if (bytes != entry.bytes) return false;
  return entry.sha256.empty() || digest == entry.sha256;
}

// The stamp is taken before any hashing. If the file changes during the hash, the verdict is filed
// under the old stamp, and the next call sees a different one and checks again.
ModelState verify(const fs::path& dir, const ModelEntry& entry) {
  const fs::path file = model_path(dir, entry);
  const auto current = stamp(file);
  if (!current) return ModelState::Missing;
  if (auto stored = read_small(verified_path(dir, entry)); stored && *stored == *current) {
    return ModelState::Installed;
  }
  // The expected digest and size are part of the key, so a noted verdict is not reused for an
  // entry whose values were overridden.
  const std::string key = file.string() + "\n" + entry.sha256 + "\n" + std::to_string(entry.bytes);
  {
    std::lock_guard lock(g_notes_mutex);
    if (auto it = notes().find(key); it != notes().end() && it->second.stamp == *current) return it->second.state;
  }
  // Corrupt unless proven otherwise: a file of the wrong size is settled without hashing, and one
  // that cannot be read to its end stays corrupt too.
  ModelState state = ModelState::Corrupt;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == entry.bytes) {
    if (entry.sha256.empty()) {
      state = ModelState::Installed;
    } else if (auto digest = sha256_file(file); digest && *digest == entry.sha256) {
      state = ModelState::Installed;
    }
  }
  // Only a good verdict reaches the disk. A corrupt one lives in the notes, so a new process
  // judges the file afresh.
  if (state == ModelState::Installed) write_stamp(verified_path(dir, entry), *current);
  std::lock_guard lock(g_notes_mutex);
  notes()[key] = Note{*current, state};
  return state;
}

// Does no checking of its own: the caller must have verified `staged`. The rename replaces an
// existing model in one step, so a reader opens either the old file or the new one. On failure the
// staged file is left for the caller to delete.
AiResult<void> finish_install(const fs::path& dir, const ModelEntry& entry, const fs::path& staged) {
  const fs::path target = model_path(dir, entry);
  std::error_code ec;
  fs::rename(staged, target, ec);
  if (ec) return std::unexpected(AiError::io(fmt::format("{}: {}", target.string(), ec.message())));
  if (auto s = stamp(target)) write_stamp(verified_path(dir, entry), *s);
  return {};
}

namespace {

// Other versions of a model that photographers are known to have, told apart
// from the table's file by their size and digest.
struct KnownVersion {
  ModelId model;
  std::uint64_t bytes;
  std::string_view sha256;
  std::string_view file;
};
constexpr KnownVersion kKnownVersions[] = {
    // The OpenCV zoo's fixed-shape YuNet (640 × 640 input only), widely circulated.
    {ModelId::FaceDetector, 232589, "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4",
     "face_detection_yunet_2023mar.onnx"},
};

// The refusal of a chosen file of the wrong size, naming a known other version.
AiError wrong_size(const fs::path& chosen, std::uint64_t size, const ModelEntry& entry) {
  // Size is compared before hashing: a face detector file of 232589 bytes is hashed to confirm the
  // known version, while one of 232590 goes straight to the plain error.
  for (const auto& known : kKnownVersions) {
    if (known.model != entry.id || known.bytes != size) continue;
    if (auto digest = sha256_file(chosen); digest && *digest == known.sha256) {
      return AiError::wrong_size(chosen.string(), size, entry.title, entry.bytes,
                                 std::pair{std::string(known.file), entry.file});
    }
  }
  return AiError::wrong_size(chosen.string(), size, entry.title, entry.bytes);
}

}  // namespace

AiResult<void> install_from_file(const fs::path& dir, const ModelEntry& entry, const fs::path& chosen) {
  auto in = bfx_core::util::open_regular(chosen);
  const auto read_failed = [&](const std::string& text) {
    return std::unexpected(AiError::io(fmt::format("{}: {}", chosen.string(), text)));
  };
  if (!in) return read_failed(in.error().text());
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return read_failed(os_text(errno));
  // A file of another size is refused before anything is written: a large
  // wrong file must not fill the disk the catalog lives on.
  if (static_cast<std::uint64_t>(st.st_size) != entry.bytes) {
    return std::unexpected(wrong_size(chosen, static_cast<std::uint64_t>(st.st_size), entry));
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(AiError::io(ec.message()));

  const fs::path part = part_path(dir, entry);
  // `O_TRUNC` discards whatever an interrupted earlier copy left under this name.
  Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) return std::unexpected(AiError::io("copy failed: " + os_text(errno)));
  // Every failure from here on removes the part file: a half-written model
  // would otherwise stay hidden in the models folder, as large as it got.
  const auto give_up = [&](AiError error) {
    // The error was built before this call, so closing and unlinking cannot disturb the `errno`
    // text it carries.
    out.close();
    ::unlink(part.c_str());
    return std::unexpected(std::move(error));
  };
  // The digest is of the very bytes written, so what is installed is what was checked.
  Sha256 digest;
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(kBlock);
  for (;;) {
    const ssize_t n = read_some(in->get(), buffer.data(), buffer.size());
    if (n < 0) {
      const int code = errno;
      return give_up(AiError::io(fmt::format("{}: {}", chosen.string(), os_text(code))));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // A file that grows while it is copied stops at the table's size.
    if (total > entry.bytes) return give_up(wrong_size(chosen, total, entry));
    digest.update(buffer.data(), static_cast<std::size_t>(n));
    if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
      return give_up(AiError::io("copy failed: " + os_text(errno)));
    }
  }
  const std::string got = digest.finish();
  // The loop already stopped anything too long, so a difference here means the file shrank during
  // the copy. With the size settled, the `matches` call below can fail only on the digest.
  if (total != entry.bytes) return give_up(wrong_size(chosen, total, entry));
  if (!matches(entry, total, got)) {
    return give_up(AiError::wrong_file(chosen.string(), entry.title, got, entry.sha256));
  }
  // The data must be on disk before the rename gives it the model's name, or a crash could leave
  // an incomplete file there. The close is checked as well because some file systems report write
  // errors only then.
  if (::fsync(out.get()) != 0 || out.close() != 0) return give_up(AiError::io("copy failed: " + os_text(errno)));
  auto installed = finish_install(dir, entry, part);
  if (!installed) ::unlink(part.c_str());
  return installed;
}

// The stamp goes first, so if deleting the model fails, no stamp file is left vouching for it.
// Failure to delete the stamp is ignored; the result reports on the model alone.
AiResult<void> remove(const fs::path& dir, const ModelEntry& entry) {
  std::error_code ignored;
  fs::remove(verified_path(dir, entry), ignored);
  std::error_code ec;
  fs::remove(model_path(dir, entry), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(AiError::io(ec.message()));
  return {};
}

// A port stays in the result, since only "/" ends it. With no "/" the search gives `npos` and
// `substr` takes the whole rest; text without "://" comes back unchanged.
std::string host_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(scheme + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

AiError request_error(std::string_view url, bool unreached, std::string text) {
  if (unreached) return AiError::connect(host_of(url), std::move(text));
  return AiError::download(std::move(text));
}

std::uint64_t testing::hashes_done() { return g_hashes.load(); }

}  // namespace bfx_ai::provision
