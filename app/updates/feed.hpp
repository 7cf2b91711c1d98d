// The updater's side of the update server: the check (one GET of the
// manifest, read by the rules below) and the package download. https only,
// no redirects, "Accept: application/json" and the user-agent
// "Movra/<version>", 30 seconds for the check.
//
// The manifest: "version" (semantic), optional "notes" and "pub_date"
// (RFC 3339), and the package of this platform under "platforms" as
// "linux-<arch>-archive", then "linux-<arch>", each {"url","signature"},
// or else "url" and "signature" at its top level.
//
// Threading: any thread; nothing is shared between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/updates/package.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::updates {

struct FeedSettings {
  std::string server;      // scheme and host, no trailing slash
  std::string public_key;  // Base64 of the raw Ed25519 key
  std::string ca_file;     // an authority to check the server against instead of the system's (tests)
  std::chrono::seconds timeout{30};
};

// What the download needs of a found update.
struct Handle {
  std::string version;
  std::string url;
  std::string signature;
};

struct Found {
  std::string version;
  std::optional<std::string> notes;
  bfx_core::json::Json manifest;
  Handle handle;
};

// The processor name of uname ("x86_64").
std::string machine();
// server + "/api/v1/updates/linux/<arch>/<version>?bundle=archive", or the
// reason it is not a usable https address.
std::expected<std::string, std::string> endpoint(const FeedSettings& settings, std::string_view current_version);

bool is_rfc3339(std::string_view text);

// A manifest's offer for this platform: none when it offers nothing newer.
std::expected<std::optional<Found>, UpdaterError> read_manifest(const bfx_core::json::Json& manifest,
                                                                std::string_view current_version,
                                                                std::string_view arch);

// One request to the endpoint: 204 is no update, another 2xx a manifest.
// `stop` is asked now and then; true ends the request (the exit has begun).
std::expected<std::optional<Found>, UpdaterError> check(const std::string& url, const FeedSettings& settings,
                                                        std::string_view current_version,
                                                        const std::function<bool()>& stop = {});

// The most a package may hold.
inline constexpr std::uint64_t kPackageCap = std::uint64_t{1} << 30;

// Called for each piece received: its length and the size the server
// announced (none when it did not). `stop` is asked now and then; true ends
// the transfer.
using Piece = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// The package, written to a new file in `folder` (made when missing) as it
// arrives, never held in memory whole, and given only after verify_package
// accepted its digest. A transfer that fails or ends early, or a package
// that does not verify, leaves no file behind.
std::expected<PackageFile, UpdaterError> download(const FeedSettings& settings, const Handle& handle,
                                                  const Piece& piece, const std::function<bool()>& stop,
                                                  const std::filesystem::path& folder);

}  // namespace brimcott_framesift_lib::updates
