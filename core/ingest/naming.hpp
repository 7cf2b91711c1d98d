// Names of an ingest's copies and folders: the naming template, the rules
// for file and folder names, the folder levels of a shot, the list of job
// folders, and free file stems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace bfx_core::ingest {

// A camera body: make, model and serial, each trimmed and absent when blank.
struct Body {
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> serial;

  bool empty() const { return !make && !model && !serial; }
  // make|model|serial, an absent part empty.
  std::string key() const;
  // The last four characters of the serial, or the whole shorter serial.
  std::optional<std::string> serial_tail() const;
  bool operator==(const Body&) const = default;
};

// One part of a parsed template: literal text or a token name.
struct TemplatePart {
  bool token = false;
  std::string text;  // the literal, or the token's name ("date", "seq", ...)
  bool operator==(const TemplatePart&) const = default;
};

// The values one name is made from.
struct NameFields {
  std::string date;      // "YYYY-MM-DD"
  std::string time;      // "HHMMSS"
  std::string job;       // the job name
  std::string original;  // the source file's stem
  std::string camera;    // the camera model, empty when unknown
  std::uint32_t seq = 0;
};

// (folder name, folder key): "job", "day:YYYY-MM-DD", "video" or "camera:<key>".
using FolderLevel = std::pair<std::string, std::string>;

Result<std::vector<TemplatePart>> parse_template(std::string_view text);
// None when the text holds no refused character, else the message.
std::optional<std::string> check_text(std::string_view text);
// None when the (already trimmed) folder name is acceptable, else the message.
std::optional<std::string> folder_name_problem(std::string_view name);
// Refused characters become "-", then white space and dots are trimmed from both ends.
std::string file_safe(std::string_view text);
Result<std::string> render_name(std::string_view template_text, const NameFields& fields);
// Up to 500 folders directly inside the destination that can be job folders, newest first.
std::vector<std::string> job_folders(const std::filesystem::path& destination);

// The name shown for a card or folder: its last component, or the path
// without trailing separators for a root.
std::string display_name(const std::filesystem::path& path);
// (first, second with ASCII letters lowered): the key that groups a shot's files.
std::pair<std::string, std::string> ascii_key(std::string_view first, std::string_view second);
// Modification time in ms since 1970 (links followed), 0 when it cannot be read.
std::int64_t modified_stamp(const std::filesystem::path& path);
// The text lower-cased scalar by scalar (Unicode simple case mapping).
std::string unicode_lower(std::string_view text);
// A path's text with invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// The final paths that running ingests of this process are copying to (in
// lower case). Two ingests into one folder would otherwise give two copies
// the same hidden temporary file; a claimed path counts as taken.
class ClaimedPaths {
 public:
  // Claims every path when none is claimed yet; false (nothing claimed) otherwise.
  bool claim(const std::vector<std::string>& lowered);
  void release(const std::vector<std::string>& lowered);
  bool claimed(const std::string& lowered) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;  // guarded by mutex_
};

// One file of a shot for one target: the target folder and the rest of the
// name after the stem (".CR3", ".CR3.xmp", "M01.XML").
struct StemMember {
  std::filesystem::path folder;
  std::string rest;
};

// The first free stem: the wanted one, then "stem (1)", "stem (2)" ... A
// candidate is taken when any of its paths exists (links not followed), was
// handed out before in this ingest (case-insensitive), or is claimed by
// another ingest. The chosen paths join `handed` and, with `claims`, are
// claimed (into `claimed_now`, for the caller to release).
std::string allocate_stem(const std::string& stem, const std::vector<StemMember>& members,
                          std::set<std::string>& handed, ClaimedPaths* claims = nullptr,
                          std::vector<std::string>* claimed_now = nullptr);

}  // namespace bfx_core::ingest
