// Provisioning of the model files in the models folder: verification against
// the table's size and digest with a ".verified" stamp, the install step,
// import from a file the user has, removal, and the digest helpers.
//
// Companions of a model file F: ".F.part" (being written), ".F.verified"
// (the stamp "size:mtime" of F when it last matched) and ".F.provider".
//
// Threading: no locks beyond a process-wide note of verified stamps; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/ort.hpp"
#include "ai/registry.hpp"

namespace bfx_ai::provision {

enum class ModelState : std::uint8_t { Missing, Installed, Corrupt };
std::string_view state_text(ModelState state);  // "missing", "installed", "corrupt"

std::filesystem::path model_path(const std::filesystem::path& dir, const registry::ModelEntry& entry);
std::filesystem::path part_path(const std::filesystem::path& dir, const registry::ModelEntry& entry);
std::filesystem::path verified_path(const std::filesystem::path& dir, const registry::ModelEntry& entry);
std::filesystem::path provider_path(const std::filesystem::path& dir, const registry::ModelEntry& entry);

// Two lower-case hexadecimal digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);
// "size:mtime" (seconds since 1970), or none without readable metadata or
// for a file modified before 1970.
std::optional<std::string> stamp(const std::filesystem::path& path);
// The lower-case hexadecimal SHA-256 of a file; Io "{path}: {error}".
AiResult<std::string> sha256_file(const std::filesystem::path& path);

// Whether the bytes match the entry: the exact digest when the table knows
// it, else the exact byte count.
bool matches(const registry::ModelEntry& entry, std::uint64_t bytes, std::string_view digest);

ModelState verify(const std::filesystem::path& dir, const registry::ModelEntry& entry);
// Moves the part file onto the model file and stamps it.
AiResult<void> finish_install(const std::filesystem::path& dir, const registry::ModelEntry& entry,
                              const std::filesystem::path& staged);
// Copies the chosen file into the part file, hashing the bytes as they are
// copied. A file of another size than the table's is refused before anything
// is written (WrongSize, naming a known other version of the model); any
// failure after that, a digest that does not match included (WrongFile),
// leaves no part file.
AiResult<void> install_from_file(const std::filesystem::path& dir, const registry::ModelEntry& entry,
                                 const std::filesystem::path& chosen);
// Deletes the stamp and the model file (a missing file is no failure).
AiResult<void> remove(const std::filesystem::path& dir, const registry::ModelEntry& entry);

// The host part of an address: after the first "://" up to the next "/".
std::string host_of(std::string_view url);
// A failed request: Connect (with the host) when the server was never
// reached, else Download.
AiError request_error(std::string_view url, bool unreached, std::string text);

namespace testing {
// How many files sha256_file has hashed in this process.
std::uint64_t hashes_done();
}  // namespace testing

}  // namespace bfx_ai::provision
