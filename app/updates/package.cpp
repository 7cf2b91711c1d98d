/*
 * Turns a downloaded package into the installed version of the program: it orders version strings,
 * checks a signed digest, unpacks the archive and switches the `current` link. verify_package
 * works on a digest already computed, such as the one Sha256 gives piece by piece, and install
 * does no signature check of its own, so verification has to come first. install unpacks into a
 * temporary folder inside `versions`, renames it to its final name and only then repoints
 * `current`, so a reader of the link meets a finished folder. The state lives on disk, in the tree
 * program_folder recognises; sweep_leftovers clears what an interrupted install left there.
 */
#include "app/updates/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "core/error.hpp"
#include "core/util/base64.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::updates {

namespace fs = std::filesystem;

namespace {

// False for empty text, so callers need no separate check for a missing number.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A decimal number without leading zeros: "0" passes, "01" does not. The limit of 19 digits stands
// in for an overflow check, since the largest such value, 9999999999999999999, is still below
// 2^64.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : s) out = out * 10 + static_cast<std::uint64_t>(c - '0');
  return out;
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and empty text gives one empty part. Callers
// rely on this to notice doubled or trailing separators. The parts are views, so the text must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// Orders two pre-release identifiers. Numbers compare by value without being converted: "9" is
// below "10" because it is shorter, and "10" below "12" as text. A number ranks below a word, so
// "2" comes before "alpha". Comparing lengths is right only without leading zeros, which
// Version::parse ensures.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

UpdaterError verify_error(std::string text) { return {UpdaterError::Kind::Verify, std::move(text)}; }

// Sorts an errno value into Permission, for a refused or read-only place, or Install for the rest,
// so a caller can tell the two apart. The path is made valid UTF-8 because a file name may hold
// arbitrary bytes.
UpdaterError system_error(std::string_view what, const fs::path& path, int code) {
  const bool denied = code == EACCES || code == EPERM || code == EROFS;
  return {denied ? UpdaterError::Kind::Permission : UpdaterError::Kind::Install,
          std::string(what) + " " + bfx_core::util::to_valid_utf8(path.native()) + ": " +
              bfx_core::error::SystemError::from_errno(code).text()};
}

// Returns 0 or the errno value instead of setting errno, which the close could overwrite. With
// O_DIRECTORY in `flags` it fails on a path that is not a folder, and O_NOFOLLOW makes it fail on
// a link.
int fsync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd);
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err == EINVAL ? 0 : err;  // a file system that cannot sync a folder has nothing to sync
}

// An archive path made safe: its components, without "." and empty ones;
// none for an absolute path or one with "..".
std::optional<std::vector<std::string>> entry_components(std::string_view path) {
  // "lib//./a" gives "lib" and "a", while "lib/../a" is refused outright rather than resolved.
  // "./" gives an empty list, which extract treats as the root folder itself.
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  for (std::string_view part : split(path, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out.emplace_back(part);
  }
  return out;
}

// A link target that stays inside the version folder when followed from a
// link `depth` folders deep: relative, its ".." only leading and no more of
// them than the depth (the parents of an entry are never links, since every
// entry is opened without following them), then plain names.
bool link_stays_inside(std::string_view target, std::size_t depth) {
  // For a link at lib/x/a the depth is 2: "../../bin/tool" passes with two steps up,
  // "../../../etc" fails with three.
  if (target.empty() || target.front() == '/') return false;
  std::size_t ups = 0;
  bool named = false;
  for (std::string_view part : split(target, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." after a name is refused even when it seems to cancel out, as in "a/../b": "a" may
      // itself be a link, and then ".." leads to the parent of wherever it points.
      if (named) return false;
      ++ups;
    } else {
      named = true;
    }
  }
  return ups <= depth;
}

// Walks from the root folder's descriptor one component at a time, so a link planted by an earlier
// entry cannot redirect a later one. It borrows the descriptor: extract keeps root_fd open for as
// long as this is in use.
class Extractor {
 public:
  explicit Extractor(int root_fd) : root_(root_fd) {}

  // The folder holding the entry, made as needed, opened without following
  // links; -1 with errno set otherwise. The caller closes it.
  int parent_of(const std::vector<std::string>& parts, std::size_t count) {
    // Starts from a duplicate because the loop closes each descriptor once the next is open, and
    // root_ must survive that. With a count of 0 the duplicate itself is returned, so the caller
    // closes the result in the same way.
    int fd = ::dup(root_);
    if (fd < 0) return -1;
    for (std::size_t i = 0; i < count; ++i) {
      // An existing name is accepted here whatever it is; the openat below then refuses it if it
      // is a file or a link.
      if (::mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
      }
      const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // Saved before the close, which may change errno, since the caller builds its message from
      // it.
      const int err = errno;
      ::close(fd);
      if (next < 0) {
        errno = err;
        return -1;
      }
      fd = next;
    }
    return fd;
  }

 private:
  int root_;
};

// Lets unique_ptr release the reader on each early return of extract.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Unpacks the tar archive into the existing folder `into` and requires an executable bin/<program>
// in it. Entries are handled in archive order, and the first problem ends the work with whatever
// was written still in place; install removes the folder then.
std::expected<void, UpdaterError> extract(const fs::path& package, const fs::path& into, const std::string& program) {
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) return std::unexpected(UpdaterError{UpdaterError::Kind::Install, "the archive reader could not start"});
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_filter_xz(reader.get());
  archive_read_support_filter_zstd(reader.get());
  archive_read_support_filter_none(reader.get());
  archive_read_support_format_tar(reader.get());
  // Read as a stream from the package's own file: never whole in memory.
  if (archive_read_open_filename(reader.get(), package.c_str(), std::size_t{1} << 16) != ARCHIVE_OK) {
    return std::unexpected(UpdaterError{UpdaterError::Kind::Install,
                                        std::string("not a tar archive: ") + archive_error_string(reader.get())});
  }
  const int root = ::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return std::unexpected(system_error("could not open", into, errno));
  bfx_core::util::UniqueFd root_fd(root);
  Extractor extractor(root);
  std::set<std::vector<std::string>> folders;  // made here, synced at the end
  folders.insert({});
  auto bad = [](std::string text) {
    return std::unexpected(UpdaterError{UpdaterError::Kind::Install, std::move(text)});
  };

  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings count as damage too: anything but ARCHIVE_OK stops the extraction instead of
    // installing a doubtful entry.
    if (r != ARCHIVE_OK) return bad(std::string("the archive is damaged: ") + archive_error_string(reader.get()));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    const std::string shown = bfx_core::util::to_valid_utf8(name);
    auto parts = entry_components(name);
    if (!parts) return bad("the archive entry \"" + shown + "\" points outside its folder");
    const auto type = archive_entry_filetype(entry);
    // Checked ahead of the type, because a hard link entry can also report itself as a regular
    // file.
    if (archive_entry_hardlink(entry)) return bad("the archive entry \"" + shown + "\" is a hard link");
    if (parts->empty()) {
      if (type == AE_IFDIR) continue;  // "./" itself
      return bad("the archive entry \"" + shown + "\" has no name");
    }
    const int parent = extractor.parent_of(*parts, parts->size() - 1);
    if (parent < 0) return std::unexpected(system_error("could not make the folder of", into / name, errno));
    bfx_core::util::UniqueFd parent_fd(parent);
    // Records the parents that parent_of may have made without an entry of their own: for "a/b/c"
    // these are "a" and "a/b".
    for (std::size_t i = 1; i < parts->size(); ++i) folders.insert({parts->begin(), parts->begin() + i});
    const char* leaf = parts->back().c_str();
    if (type == AE_IFDIR) {
      // The folder may exist already, made by parent_of for an earlier entry. If the name belongs
      // to a file or link instead, the flush at the end fails on it, as fsync_path opens it as a
      // folder without following links.
      if (::mkdirat(parent, leaf, 0755) != 0 && errno != EEXIST) {
        return std::unexpected(system_error("could not make", into / name, errno));
      }
      folders.insert(*parts);
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // The depth is the number of folders above the link, so a link directly in the root may not
      // use ".." at all.
      if (!target || !link_stays_inside(target, parts->size() - 1)) {
        return bad("the archive link \"" + shown + "\" points outside its folder");
      }
      if (::symlinkat(target, parent, leaf) != 0)
        return std::unexpected(system_error("could not make", into / name, errno));
    } else if (type == AE_IFREG) {
      // Owner, group and others keep read and execute as packed; set-id and
      // sticky bits never come along.
      const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
      // O_EXCL makes a second entry of the same name fail rather than overwrite the first.
      const int fd = ::openat(parent, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0) return std::unexpected(system_error("could not write", into / name, errno));
      bfx_core::util::UniqueFd out(fd);
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      off_t written = 0;
      for (;;) {
        const int rb = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (rb == ARCHIVE_EOF) break;
        if (rb != ARCHIVE_OK) return bad(std::string("the archive is damaged: ") + archive_error_string(reader.get()));
        // Blocks of a sparse file may skip ahead. Setting the length to the block's offset makes
        // the gap read as zeros, and it also gives the right size when the last block is empty and
        // the write loop below does not run.
        if (offset != written && ::ftruncate(fd, offset) != 0) {
          return std::unexpected(system_error("could not write", into / name, errno));
        }
        written = offset;
        const char* p = static_cast<const char*>(block);
        // pwrite may take only part of the block, so pointer, size and position advance by what
        // was written. A result of 0 sets no errno and is reported as a full disk, which also
        // keeps the loop from spinning.
        while (size > 0) {
          const ssize_t n = ::pwrite(fd, p, size, written);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return std::unexpected(system_error("could not write", into / name, n < 0 ? errno : ENOSPC));
          p += n;
          size -= static_cast<size_t>(n);
          written += n;
        }
      }
      // The mode given to openat was reduced by the process's umask, so it is set again exactly.
      // The contents are flushed before install renames the folder into place, so that a crash
      // cannot leave the final name on files with missing data.
      if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        return std::unexpected(system_error("could not write", into / name, errno));
      }
    } else {
      return bad("the archive entry \"" + shown + "\" is not a file, folder or link");
    }
  }

  struct stat info {};
  const fs::path required = fs::path("bin") / program;
  // The program must be a regular file its owner can execute; a link named bin/<program> does not
  // count. Checking here means an archive for something else fails before anything is switched.
  if (::fstatat(root, required.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & 0100) == 0) {
    return bad("the archive holds no program bin/" + program);
  }
  // Flushing a file does not make its name durable; that takes a flush of the folder holding it.
  // This comes after the last entry, when no more names are added.
  for (const auto& folder : folders) {
    fs::path path = into;
    for (const auto& part : folder) path /= part;
    if (const int err = fsync_path(path, O_DIRECTORY); err != 0) {
      return std::unexpected(system_error("could not flush", path, err));
    }
  }
  return {};
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  if (text.empty() || text.size() > 256) return std::nullopt;
  Version v;
  // The build part is cut off first because it may contain a dash: in "1.2.3+a-b" the dash does
  // not start a pre-release. Its identifiers may have leading zeros, as in "+007".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    for (std::string_view part : split(v.build, '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      // An all-digit identifier must also pass number(), so "1.0.0-rc.01" is refused, as is one of
      // 20 digits. compare_identifier depends on the missing leading zeros.
      if (!is_identifier(part) || (is_digits(part) && !number(part))) return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

// A total order: numbers first, then pre-release, then build text as the last tie-break.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases: 1.0.0 is greater than 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list is greater: 1.0.0-rc is below 1.0.0-rc.1.
  if (auto c = a.pre.size() <=> b.pre.size(); c != 0) return c;
  return a.build.compare(b.build) <=> 0;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto bytes = bfx_core::util::base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::string base64_encode(std::string_view bytes) {
  return bfx_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// `ok` is true only while the digest can take more bytes. Once a step fails it stays false, so add
// needs no result of its own and the failure shows up in hex.
struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) {
  if (state_->ok) state_->ok = EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) == 1;
}

// Can be used once: finishing clears `ok`, so later calls return an empty string, as they do after
// any failure. An empty result cannot pass verify_package, which compares it with a digest of 64
// digits.
std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx.get(), digest, &size) != 1) return {};
  state_->ok = false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.add(bytes);
  return sha.hex();
}

// The object owns the file on disk: unless the path was moved away, the package is deleted with
// it. An install therefore has to finish while the object is alive.
PackageFile::~PackageFile() {
  if (!path_.empty()) (void)::unlink(path_.c_str());  // a file already gone needs no removing
}

// The source's path is emptied so that its destructor does not delete the file now owned here. The
// self-check matters, as assigning to itself would otherwise unlink its own file.
PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)::unlink(path_.c_str());  // the package it held is dropped
    path_ = std::exchange(other.path_, fs::path());
    size_ = other.size_;
  }
  return *this;
}

// Accepts a package only if the signature text has the expected form, names the wanted version,
// verifies with the public key, and carries the package's digest. The version is compared as text,
// so a valid signature for another release is refused.
std::expected<void, UpdaterError> verify_package(std::string_view signature, std::string_view version,
                                                 std::string_view public_key, std::string_view package_sha256) {
  auto text = base64_decode(signature);
  if (!text) return std::unexpected(verify_error("the signature is not Base64"));
  if (!bfx_core::util::is_valid_utf8(*text)) return std::unexpected(verify_error("the signature is not UTF-8 text"));
  if (text->empty() || text->back() != '\n') return std::unexpected(verify_error("the signature is not four lines"));
  // The final line feed is dropped before splitting; otherwise a correct text would yield a fifth,
  // empty line.
  auto lines = split(std::string_view(*text).substr(0, text->size() - 1), '\n');
  if (lines.size() != 4 || lines[0] != kSignatureHeader) {
    return std::unexpected(verify_error("the signature is not four lines of this form"));
  }
  if (!lines[1].starts_with("version ")) return std::unexpected(verify_error("the signature names no version"));
  if (lines[1].substr(8) != version) {
    return std::unexpected(verify_error("the signature is for version " +
                                        bfx_core::util::to_valid_utf8(std::string(lines[1].substr(8))) + ", not " +
                                        std::string(version)));
  }
  const std::string_view digest = lines[2].starts_with("sha256 ") ? lines[2].substr(7) : std::string_view{};
  // Lower-case only, matching what Sha256::hex writes, because the digests are compared as text at
  // the end.
  if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(),
                                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::unexpected(verify_error("the signature names no SHA-256 digest"));
  }
  auto raw = lines[3].starts_with("ed25519 ") ? base64_decode(lines[3].substr(8)) : std::nullopt;
  if (!raw || raw->size() != 64) return std::unexpected(verify_error("the signature holds no Ed25519 signature"));
  auto key = base64_decode(public_key);
  if (!key || key->size() != 32) return std::unexpected(verify_error("this build has no valid update-signing key"));

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                  key->size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; for the same reason the message is
  // passed in a single EVP_DigestVerify call.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return std::unexpected(verify_error("the signature could not be checked"));
  }
  // The signed message: the first three lines, line feeds included.
  const std::size_t signed_size = lines[0].size() + lines[1].size() + lines[2].size() + 3;
  // Only 1 means verified; OpenSSL reports a mismatch as 0 and other errors with other values, so
  // the test is against 1 and not for non-zero.
  if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                       reinterpret_cast<const unsigned char*>(text->data()), signed_size) != 1) {
    return std::unexpected(verify_error("the signature does not verify"));
  }
  if (package_sha256 != digest) return std::unexpected(verify_error("the package is not the signed one"));
  return {};
}

// Finds the install root from the program's path: /opt/x/versions/1.2.3/bin/tool gives root /opt/x
// and name "tool". Gives none unless `current` is a link and this process may add entries to
// `versions`, so a copy started from elsewhere is not taken for an installed one.
std::optional<ProgramFolder> program_folder(const fs::path& exe) {
  // <root>/versions/<v>/bin/<name>
  const fs::path bin = exe.parent_path();
  const fs::path version = bin.parent_path();
  const fs::path versions = version.parent_path();
  if (bin.filename() != "bin" || versions.filename() != "versions" || !Version::parse(version.filename().native())) {
    return std::nullopt;
  }
  ProgramFolder out{versions.parent_path(), exe.filename().native()};
  struct stat info {};
  if (::lstat(out.current().c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  if (::access(out.versions().c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return out;
}

namespace {

// The random part of an earlier release's temporary names: twelve lower-case
// hexadecimal digits, or "<process>-<seconds>" when no random bytes came.
bool earlier_suffix(std::string_view text) {
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (text.size() == 12 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos) return true;
  const auto dash = text.find('-');
  return dash != std::string_view::npos && digits(text.substr(0, dash)) && digits(text.substr(dash + 1));
}

// ".<version>.partial-<suffix>" (a version being extracted) and
// ".<version>.replaced-<suffix>" (an earlier try moved aside).
bool earlier_version_temporary(std::string_view name) {
  if (!name.starts_with('.')) return false;
  for (std::string_view kind : {".partial-", ".replaced-"}) {
    // Searched from the end because a pre-release may itself contain ".partial-". In
    // ".1.2.3.partial-0123456789ab" the match is at 6, so the version is the 5 characters from 1.
    // A match below 2 leaves no room for a version after the leading dot.
    const auto at = name.rfind(kind);
    if (at == std::string_view::npos || at < 2) continue;
    if (Version::parse(name.substr(1, at - 1)) && earlier_suffix(name.substr(at + kind.size()))) return true;
  }
  return false;
}

// ".current-<suffix>": the new link before it was renamed over "current".
bool earlier_link_temporary(std::string_view name) {
  constexpr std::string_view kLink = ".current-";
  return name.starts_with(kLink) && earlier_suffix(name.substr(kLink.size()));
}

}  // namespace

// Covers both places where install makes temporary names: `versions` for the folders and the root
// for the new link. The two name tests keep the removal of older forms to names that match
// exactly.
void sweep_leftovers(const ProgramFolder& folder) {
  (void)bfx_core::util::remove_dead_temporaries(folder.versions());
  (void)bfx_core::util::remove_dead_temporaries(folder.root);
  (void)bfx_core::util::remove_earlier_temporaries(folder.versions(), earlier_version_temporary);
  (void)bfx_core::util::remove_earlier_temporaries(folder.root, earlier_link_temporary);
}

std::optional<ProgramFolder> running_program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // Fails when the program's file has been removed or replaced while running, since Linux then
  // appends " (deleted)" to the link's text; no folder is reported in that case.
  const fs::path real = fs::canonical(exe, ec);
  if (ec) return std::nullopt;
  return program_folder(real);
}

// Installs an already verified package and makes it current. Until the last rename `current` keeps
// naming the old version, and failures before that remove the new folder again.
std::expected<void, UpdaterError> install(const ProgramFolder& folder, std::string_view version,
                                          const fs::path& package) {
  auto parsed = Version::parse(version);
  // The version becomes a folder name, so it must be one that parses: that leaves letters, digits,
  // dots, dashes and plus signs, and no slash.
  if (!parsed || parsed->to_string() != version) {
    return std::unexpected(UpdaterError{UpdaterError::Kind::Install, "the version is not a semantic version"});
  }
  const std::string name(version);
  const fs::path versions = folder.versions();
  // Every name made on the way is the program's temporary name, so what a
  // killed install leaves is swept (sweep_leftovers) once its writer is gone.
  const fs::path partial = bfx_core::util::temporary_beside(versions / name);
  const fs::path final_path = versions / name;
  std::error_code ec;
  auto remove_tree = [](const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);  // never follows links
  };
  if (::mkdir(partial.c_str(), 0755) != 0) return std::unexpected(system_error("could not make", partial, errno));
  if (auto extracted = extract(package, partial, folder.name); !extracted) {
    remove_tree(partial);
    return extracted;
  }

  // What `current` names now is kept, and so is the folder this process runs from.
  std::set<std::string> keep{name};
  const fs::path before = fs::read_symlink(folder.current(), ec);
  if (!ec) keep.insert(before.filename().native());
  if (const auto exe = fs::read_symlink("/proc/self/exe", ec); !ec) {
    const fs::path real = fs::weakly_canonical(exe, ec);
    // The third parent of versions/<v>/bin/<name> is `versions`. Both sides are resolved so that a
    // link in the path does not hide the match.
    if (!ec && real.parent_path().parent_path().parent_path() == fs::weakly_canonical(versions, ec)) {
      keep.insert(real.parent_path().parent_path().filename().native());
    }
  }

  // A folder of that version from an earlier attempt is moved aside first:
  // a rename does not replace a folder that has files in it.
  std::optional<fs::path> replaced;
  struct stat info {};
  if (::lstat(final_path.c_str(), &info) == 0) {
    // The version in use is not moved aside, since `current` would point at nothing in the
    // meantime.
    if (before.filename() == name) {
      remove_tree(partial);
      return std::unexpected(UpdaterError{UpdaterError::Kind::Install, "version " + name + " is already installed"});
    }
    replaced = bfx_core::util::temporary_beside(final_path);
    if (::rename(final_path.c_str(), replaced->c_str()) != 0) {
      const int err = errno;
      remove_tree(partial);
      return std::unexpected(system_error("could not move aside", final_path, err));
    }
  }
  if (::rename(partial.c_str(), final_path.c_str()) != 0) {
    const int err = errno;
    remove_tree(partial);
    if (replaced) (void)::rename(replaced->c_str(), final_path.c_str());  // best effort: put the old one back
    return std::unexpected(system_error("could not rename into", final_path, err));
  }
  if (replaced) remove_tree(*replaced);
  // Flushed before the link is switched, so that after a crash `current` does not name a folder
  // whose own entry was lost.
  if (const int err = fsync_path(versions, O_DIRECTORY); err != 0) {
    remove_tree(final_path);
    return std::unexpected(system_error("could not flush", versions, err));
  }

  // The new link beside `current`, renamed over it: one step for a reader.
  const fs::path link = bfx_core::util::temporary_beside(folder.current());
  // Relative to the root, so the link still works if the whole tree is moved.
  const std::string target = "versions/" + name;
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    const int err = errno;
    remove_tree(final_path);
    return std::unexpected(system_error("could not make", link, err));
  }
  if (::rename(link.c_str(), folder.current().c_str()) != 0) {
    const int err = errno;
    (void)::unlink(link.c_str());
    remove_tree(final_path);
    return std::unexpected(system_error("could not replace", folder.current(), err));
  }
  (void)fsync_path(folder.root, O_DIRECTORY);  // the switch is made; a failed flush cannot be undone usefully

  // Older versions go; a failure to remove one only leaves it behind.
  for (const auto& item : fs::directory_iterator(versions, ec)) {
    const std::string entry = item.path().filename().native();
    // Names that are not versions are left alone, including temporary ones, whose leading dot does
    // not parse.
    if (keep.contains(entry) || !Version::parse(entry)) continue;
    remove_tree(item.path());
  }
  return {};
}

}  // namespace brimcott_framesift_lib::updates
