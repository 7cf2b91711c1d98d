// What makes a downloaded build safe to install: semantic versions, the
// signature of a package (Ed25519 over its version and SHA-256, checked with
// OpenSSL), and the installation of a verified tar archive into the user's
// program folder:
//
//   <root>/versions/<version>/bin/<program>   one folder per version
//   <root>/current -> versions/<version>      what the launcher runs
//
// A version is extracted beside the others under a temporary name, flushed,
// renamed into place, and only then does `current` turn to it (a new link
// renamed over the old), so a failure at any step leaves the running version
// as the one started next. The extracted folder, an old one moved aside and
// the new link all carry the program's temporary names
// (util::temporary_beside): what a killed install leaves is swept.
//
// Threading: plain functions; install must not run twice at once on one root.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimcott_framesift_lib::updates {

// A failure of the updater, by the kind its user message is chosen by.
struct UpdaterError {
  enum class Kind {
    Http,        // the HTTP client could not complete the exchange (no connection, time-out, TLS)
    Answer,      // the server answered, but not with a manifest that can be used
    Verify,      // the package signature is unreadable, wrong, or names another version or package
    Transfer,    // the package download was cut short or refused by the server
    Permission,  // the program folder may not be changed (EACCES, EPERM, EROFS)
    Install,     // anything else while installing
  };
  Kind kind = Kind::Install;
  std::string text;
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;             // build metadata, without its "+"

  // Semantic version 2.0 text ("1.2.3-rc.1+exp"); none when it is not one.
  static std::optional<Version> parse(std::string_view text);
  std::string to_string() const;
};
// Major, minor, patch, then pre-release (a version without one is higher),
// then build metadata as text, so two different texts never compare equal.
std::strong_ordering operator<=>(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

// Standard Base64 with padding (bfx_core::util) over bytes held in text;
// none for anything else (white space included).
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// The four lines the signature text holds, each ending in a line feed.
inline constexpr std::string_view kSignatureHeader = "movra update signature 1";

// The SHA-256 of bytes given piece by piece (a package as it arrives).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view bytes);
  // Lower-case hexadecimal; empty when the digest could not be made.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks a package against the manifest's signature (Base64 of the four
// lines) and the build's public key (Base64 of the raw 32 bytes): the key
// verifies the first three lines, the version line names `version`, and
// `package_sha256` (the package's digest, sha256_hex) is the signed one,
// checked last. Every failure is of kind Verify.
std::expected<void, UpdaterError> verify_package(std::string_view signature, std::string_view version,
                                                 std::string_view public_key, std::string_view package_sha256);

// A downloaded package on disk: a file under this process's temporary name
// (util::temporary_beside) in the updates folder, removed when dropped, so a
// package lives only as long as this process holds it (and a killed
// process's is swept like every temporary).
class PackageFile {
 public:
  PackageFile(std::filesystem::path path, std::uint64_t size) : path_(std::move(path)), size_(size) {}
  ~PackageFile();
  PackageFile(PackageFile&& other) noexcept : PackageFile(std::move(other), other.size_) {}
  // The same file, now known to hold `size` bytes.
  PackageFile(PackageFile&& other, std::uint64_t size) noexcept
      : path_(std::exchange(other.path_, std::filesystem::path())), size_(size) {}
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
};

// The program folder this executable runs from: `exe` (a real path) is
// <root>/versions/<v>/bin/<name>, <root>/current is a symbolic link and
// <root>/versions may be written. None otherwise (a build tree, a system
// package).
struct ProgramFolder {
  std::filesystem::path root;
  std::string name;  // the program's file name
  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
  // What a restart runs.
  std::filesystem::path program() const { return current() / "bin" / name; }
};
std::optional<ProgramFolder> program_folder(const std::filesystem::path& exe);
// The same for the running process (/proc/self/exe).
std::optional<ProgramFolder> running_program_folder();
// Removes what installs killed part way left in the versions folder and
// beside `current`.
void sweep_leftovers(const ProgramFolder& folder);

// Installs a verified tar archive (gzip, xz, zstd or none), read from the
// file `package`, as `version`:
// regular files (set-id bits dropped), folders and symbolic links that stay
// inside, no absolute path, no "..", no other kind of entry, and
// bin/<name> required. On success `current` names the new version; the
// version it named before is kept and older ones are removed. Any failure
// removes what this call made and leaves `current` as it was.
std::expected<void, UpdaterError> install(const ProgramFolder& folder, std::string_view version,
                                          const std::filesystem::path& package);

}  // namespace brimcott_framesift_lib::updates
