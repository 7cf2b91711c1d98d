// File names of rendered copies: the naming settings, templates with the
// tokens {original}, {seq}, {date}, {time} and {project}, and `sanitize`,
// the one rule that makes any text safe as a file or folder name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace bfx_core::exports::naming {

enum class NamingMode : std::uint8_t { Original, Template };
inline constexpr std::string_view kNamingModes[] = {"original", "template"};

struct FileNaming {
  NamingMode mode = NamingMode::Original;
  std::string template_text = "{project}_{seq}";

  json::Json to_json() const;
  static std::expected<FileNaming, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
  friend bool operator==(const FileNaming&, const FileNaming&) = default;
};

constexpr auto FileNaming::json_table() {
  using N = FileNaming;
  return json::table<N>("FileNaming", json::field<json::Words<NamingMode, kNamingModes>>("mode", &N::mode),
                        json::field("template", &N::template_text));
}

// One element of a parsed template: literal text or a token's name.
struct Part {
  bool token = false;
  std::string text;
  friend bool operator==(const Part&, const Part&) = default;
};

// The parts of a template, or the message (in the user's language) for the
// first fault from the left.
std::expected<std::vector<Part>, std::string> parse(std::string_view text);
// The message to show for a template that cannot be used, or none.
std::optional<std::string> template_problem(std::string_view text);
// Control characters and the nine characters file systems refuse become "-",
// white space and dots are trimmed at both ends, at most 180 characters kept.
std::string sanitize(std::string_view text);

struct NameParts {
  std::string date_text;
  std::string time_text;
  std::string photo_file_name;
  std::string project_name;
  std::uint64_t seq_number = 1;
  std::uint64_t seq_total = 1;
};

// The file name (never empty): the template's or the original's stem,
// sanitised, falling back to the stem and then "photo", plus the extension.
std::string file_name(const FileNaming& naming, const NameParts& parts, std::string_view extension);

// The stem of a file name: the text before its last dot, or the whole name
// when it has no dot or only one at its start.
std::string stem_of(std::string_view name);

}  // namespace bfx_core::exports::naming
