// The user font library: the TrueType and OpenType files the operator
// imported for booth texts, one private copy per distinct content in one
// folder beside the index `fonts.json`, grouped into families. Every
// operation reads the index again; nothing is kept in memory. Changes hold
// `WRITES`, so they never interleave, and every reader sees a whole index
// because it is replaced by rename. Registration hands the library to the
// booth's font registry, which the text layout draws with.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/booth/fonts/fonts.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

typedef struct hb_face_t hb_face_t;

namespace bfx_core::booth::user_fonts {

inline constexpr std::uint64_t kMaxFontBytes = fonts::kMaxUserFontBytes;
inline constexpr std::size_t kMaxFaces = 200;
inline constexpr std::string_view kIndexName = "fonts.json";

// Every change of the library holds it (one file's import, one removal), and
// so does registration, so that the registry's last install is always made
// from the newest index.
extern std::mutex WRITES;

// 24 lower-case hexadecimal digits, ".", then "ttf" or "otf": the names of
// the library's copies, which the media scheme serves and nothing else.
bool is_font_file_name(std::string_view name);
// The display form of a family name: controls removed, trimmed, at most 60
// characters; none when nothing is left.
std::optional<std::string> clean_name(std::string_view raw);
// "user-<slug>-<6 hex digits of the lower-cased name's BLAKE3>".
std::string font_id(std::string_view name);
// The code points the face's Unicode character maps send to a glyph other
// than 0, as merged ranges in lower-case hexadecimal ("20-7e a0-ff").
std::string coverage(hb_face_t* face);

// The index's integers, refused outside their C++ type's range.
struct RangedInt {
  static constexpr std::string_view ts_name = "number";
  template <class T>
  static json::Json write(T value) {
    return value;
  }
  template <class T>
  static std::optional<std::string> read(const json::Json& value, T& out);
};
// A face's weights as [least, most].
struct WeightRange {
  static constexpr std::string_view ts_name = "[number, number]";
  static json::Json write(const std::array<std::uint16_t, 2>& weights);
  static std::optional<std::string> read(const json::Json& value, std::array<std::uint16_t, 2>& out);
};

struct UserFace {
  std::string file;
  std::array<std::uint16_t, 2> weights{400, 400};
  bool italic = false;
  std::int16_t ascender = 0;
  std::int16_t descender = 0;
  std::uint16_t units_per_em = 1000;
  std::string coverage;

  json::Json to_json() const;
  friend bool operator==(const UserFace&, const UserFace&) = default;
  static constexpr auto json_table();
};

struct UserFamily {
  std::string id;
  std::string name;
  std::vector<UserFace> faces;

  json::Json to_json() const;
  friend bool operator==(const UserFamily&, const UserFamily&) = default;
  static constexpr auto json_table();
};

struct FontImportFailure {
  std::string file;     // the display name
  std::string message;  // in the current language
  json::Json to_json() const;
  static constexpr auto json_table();
};

struct UserFontImport {
  std::vector<UserFamily> families;
  std::vector<std::string> added;
  std::vector<FontImportFailure> failed;
  json::Json to_json() const;
  static constexpr auto json_table();
};

// The keys in the order written; every one must be there when read.
constexpr auto UserFace::json_table() {
  using json::required;
  return json::table<UserFace>(
      "UserFace", required("file", &UserFace::file), required<WeightRange>("weights", &UserFace::weights),
      required("italic", &UserFace::italic), required<RangedInt>("ascender", &UserFace::ascender),
      required<RangedInt>("descender", &UserFace::descender),
      required<RangedInt>("unitsPerEm", &UserFace::units_per_em), required("coverage", &UserFace::coverage));
}
constexpr auto UserFamily::json_table() {
  using json::required;
  return json::table<UserFamily>("UserFamily", required("id", &UserFamily::id), required("name", &UserFamily::name),
                                 required("faces", &UserFamily::faces));
}
constexpr auto FontImportFailure::json_table() {
  using json::field;
  return json::table<FontImportFailure>("FontImportFailure", field("file", &FontImportFailure::file),
                                        field("message", &FontImportFailure::message));
}
constexpr auto UserFontImport::json_table() {
  using json::field;
  return json::table<UserFontImport>("UserFontImport", field("families", &UserFontImport::families),
                                     field("added", &UserFontImport::added), field("failed", &UserFontImport::failed));
}

// What the import reads of one font file before it takes the lock.
struct FaceFacts {
  std::string family;  // already through clean_name, or the stem, or "Font"
  UserFace face;       // every field but `file`
};
// Measures one font file's bytes; `display` and `stem` name the file in
// errors and as the last fallback of the family name.
Result<FaceFacts> read_face(std::span<const std::uint8_t> bytes, std::string_view display, std::string_view stem);

// The text of a path in messages: its last component when that is a plain
// name, else the whole path; invalid UTF-8 replaced.
std::string display_name(const std::filesystem::path& path);

class UserFonts {
 public:
  explicit UserFonts(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }

  // The families of the index, in its order; no index gives none.
  Result<std::vector<UserFamily>> list() const;
  // Replaces the index (version 1); the caller holds WRITES.
  Status write(const std::vector<UserFamily>& families) const;
  // Imports one file and returns its family as written.
  Result<UserFamily> import(const std::filesystem::path& source) const;
  // Imports every file (one's failure never stops the others), registers the
  // library and returns it with what was added and what failed.
  Result<UserFontImport> import_files(const std::vector<std::filesystem::path>& sources) const;
  // Removes a whole family; an id no family has changes nothing.
  Status remove(std::string_view id) const;
  // Deletes the copy `file` unless a face of `families` still uses it.
  void delete_unused(const std::vector<UserFamily>& families, std::string_view file) const;
  // Lists the library and installs it in the font registry, under WRITES.
  Status register_fonts() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace bfx_core::booth::user_fonts
