// Lightroom and Camera Raw XMP files (develop presets and sidecars) read into
// develop settings. A small tokeniser of our own understands exactly the RDF
// shapes those programs write: it never validates, never expands a document
// type declaration and never fetches anything. Its tolerance is deliberate:
// the conventional `crs:` and `rdf:` prefixes count even when undeclared, and
// an entity reference is looked for within 13 bytes.
//
// Reading runs in two halves: the tokens and the walk give the property map
// (every Camera Raw property by local name), and the mapping turns that map
// into a `LightroomSettings` record. Everything here is a pure function of
// its input and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/develop/settings.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::develop::lightroom {

inline constexpr std::string_view kCameraRawNamespace = "http://ns.adobe.com/camera-raw-settings/1.0/";
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// Larger files are refused before they are read.
inline constexpr std::uint64_t kMaxXmpBytes = 16u * 1024u * 1024u;

struct Attribute {
  std::string_view name;   // as written
  std::string_view value;  // entity-decoded
};

// One piece of the document, in document order. Its texts are views into
// the document or into the decoded texts of its `Tokens`.
struct Token {
  enum class Kind : std::uint8_t { Start, End, Text };
  Kind kind = Kind::Text;
  bool self_closing = false;  // Start only: an empty-element tag
  std::uint32_t first_attribute = 0, attribute_count = 0;
  // Start: the element name as written; End: the name with blanks removed; Text: the text.
  std::string_view text;
};

// The tokens of one document. They view the document, which must outlive
// them; only texts that entity decoding changed are stored here.
struct Tokens {
  std::vector<Token> tokens;
  std::vector<Attribute> attributes;
  std::deque<std::string> decoded;

  std::span<const Attribute> attributes_of(const Token& t) const {
    return std::span<const Attribute>(attributes).subspan(t.first_attribute, t.attribute_count);
  }
};

// The tokens of a document, or none when its markup is not closed or malformed.
std::optional<Tokens> tokenize(std::string_view text);
// Character references and the five predefined entities replaced, in one pass.
std::string decode(std::string_view text);
// The prefixes bound to `namespace_name` anywhere in the document, plus the conventional one.
std::vector<std::string_view> prefixes(const Tokens& tokens, std::string_view namespace_name,
                                       std::string_view conventional);

// The value of one Camera Raw property.
struct Value {
  enum class Kind : std::uint8_t { Text, List, Struct };
  Kind kind = Kind::Text;
  std::string text;                           // Text
  std::vector<std::string> items;             // List: x-default items first
  std::map<std::string, std::string> fields;  // Struct: by field name
};
// Looked up by views as well as by owned names.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using PropertyMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

// The walk over the tokens: the Camera Raw properties, the first occurrence of
// each name winning; none when the document is malformed or has none.
std::optional<PropertyMap> properties(const Tokens& tokens);

// The first value of a property: a Text's text, a List's first item.
std::optional<std::string_view> first_value(const PropertyMap& map, std::string_view name);
// The first value read as a finite 32-bit number (blanks and one leading "+" dropped).
std::optional<float> number(const PropertyMap& map, std::string_view name);
std::optional<float> parse_number(std::string_view text);
// Whether a property counts as set, against its default.
bool is_set(const Value& value, float default_value);

// Groups of Lightroom settings the develop engine does not apply, in this order.
enum class LightroomNotApplied : std::uint8_t {
  WhiteBalance,
  OldProcess,
  Profile,
  ToneCurve,
  ColorMixer,
  BlackAndWhite,
  ColorGrading,
  Sharpening,
  NoiseReduction,
  LensCorrections,
  Transform,
  Effects,
  Vignette,
  Calibration,
  Masks,
};
inline constexpr std::array<std::string_view, 15> kNotAppliedNames = {
    "whiteBalance",  "oldProcess",   "profile",    "toneCurve",      "colorMixer",
    "blackAndWhite", "colorGrading", "sharpening", "noiseReduction", "lensCorrections",
    "transform",     "effects",      "vignette",   "calibration",    "masks"};
std::string_view name_of(LightroomNotApplied group);
std::optional<LightroomNotApplied> parse_not_applied(std::string_view text);
// A JSON array of the groups' names in list order.
json::Json not_applied_json(std::span<const LightroomNotApplied> groups);
// Exactly the 15 names; any other text fails the read.
std::expected<std::vector<LightroomNotApplied>, std::string> not_applied_from_json(const json::Json& value);

// The codec of a record's list of groups not applied.
struct NotAppliedList {
  using ts_of = std::vector<json::NamedWords<kNotAppliedNames, "LightroomNotApplied">>;
  static json::Json write(const std::vector<LightroomNotApplied>& groups) { return not_applied_json(groups); }
  static std::optional<std::string> read(const json::Json& value, std::vector<LightroomNotApplied>& out);
};
// Ascending, each once.
std::vector<LightroomNotApplied> normalized(std::vector<LightroomNotApplied> groups);

// The settings read from one XMP file.
struct LightroomSettings {
  Develop develop;                   // defaults with what the file sets, sanitised; never a LUT
  std::vector<std::string> sliders;  // slider names in field order, then "vignetteStyle"
  std::vector<LightroomNotApplied> not_applied;
  bool crop = false;  // the file decides the crop (develop's crop, or none)
  std::optional<std::string> name;
  std::optional<std::string> preset_type;
  bool has_settings = true;

  // The file's settings laid over `base`, sanitised.
  Develop onto(const Develop& base) const;
};

// The mapping half: a non-empty property map into settings.
LightroomSettings map_settings(const PropertyMap& map);
// Control characters as spaces, white space runs as one space, at most 80 characters.
std::string clean_name(std::string_view text);

// A whole document; none for a malformed one or one without Camera Raw properties.
std::optional<LightroomSettings> read_xmp(std::string_view text);
// A file of at most 16 MiB; I/O errors carry the path, a larger file the size message.
Result<std::optional<LightroomSettings>> read_xmp_file(const std::filesystem::path& path);

}  // namespace bfx_core::develop::lightroom
