#include "core/develop/lightroom.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "core/i18n.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::develop::lightroom {

namespace {

bool is_tag_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Blanks at both ends removed (Unicode white space), with a quick path for ASCII.
std::string_view trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_tag_blank(text[b])) ++b;
  while (e > b && is_tag_blank(text[e - 1])) --e;
  text = text.substr(b, e - b);
  if (text.empty()) return text;
  const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80 || c == '\v' || c == '\f'; };
  if (high(text.front()) || high(text.back())) return util::trim_white_space(text);
  return text;
}

std::size_t find(std::string_view text, std::string_view what, std::size_t from) { return text.find(what, from); }

// The text itself when it holds no reference, else its decoded copy kept with the tokens.
std::string_view decoded(Tokens& all, std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return raw;
  return all.decoded.emplace_back(decode(raw));
}

std::size_t count_of(std::string_view text, char c) {
  std::size_t count = 0;
  for (const char* p = text.data();
       (p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(text.data() + text.size() - p)))); ++p)
    ++count;
  return count;
}

// Reads one start tag at `pos` (just after "<"); moves `pos` past it.
bool read_start(std::string_view s, std::size_t& pos, Token& out, Tokens& all) {
  const std::size_t n = s.size();
  std::size_t i = pos;
  while (i < n && !is_tag_blank(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  if (i == pos) return false;
  out.kind = Token::Kind::Start;
  out.text = s.substr(pos, i - pos);
  out.first_attribute = static_cast<std::uint32_t>(all.attributes.size());
  for (;;) {
    while (i < n && is_tag_blank(s[i])) ++i;
    if (i >= n) return false;
    if (s[i] == '>') {
      pos = i + 1;
      return true;
    }
    if (s[i] == '/' && i + 1 < n && s[i + 1] == '>') {
      out.self_closing = true;
      pos = i + 2;
      return true;
    }
    const std::size_t name_start = i;
    while (i < n && !is_tag_blank(s[i]) && s[i] != '/' && s[i] != '=' && s[i] != '>') ++i;
    const std::string_view name = s.substr(name_start, i - name_start);
    while (i < n && is_tag_blank(s[i])) ++i;
    if (i >= n || s[i] != '=') return false;
    ++i;
    while (i < n && is_tag_blank(s[i])) ++i;
    if (i >= n || (s[i] != '"' && s[i] != '\'')) return false;
    const char quote = s[i++];
    const std::size_t close = s.find(quote, i);
    if (close == std::string_view::npos) return false;
    all.attributes.push_back(Attribute{name, decoded(all, s.substr(i, close - i))});
    ++out.attribute_count;
    i = close + 1;
  }
}

// Skips a declaration ("<!" already consumed) up to the ">" outside quotes and brackets.
bool skip_declaration(std::string_view s, std::size_t& pos) {
  char quote = 0;
  int depth = 0;
  for (std::size_t i = pos; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      pos = i + 1;
      return true;
    }
  }
  return false;
}

bool is_all_blank(std::string_view text) {
  for (char c : text)
    if (!is_tag_blank(c)) return trim(text).empty();
  return true;
}

std::optional<std::uint32_t> parse_code(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string decode(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(from, amp - from));
    const std::string_view window = text.substr(amp, 13);
    const std::size_t semi = window.find(';');
    bool replaced = false;
    if (semi != std::string_view::npos) {
      const std::string_view name = window.substr(1, semi - 1);
      if (name == "lt") {
        out += '<', replaced = true;
      } else if (name == "gt") {
        out += '>', replaced = true;
      } else if (name == "amp") {
        out += '&', replaced = true;
      } else if (name == "quot") {
        out += '"', replaced = true;
      } else if (name == "apos") {
        out += '\'', replaced = true;
      } else if (name.size() >= 2 && name[0] == '#') {
        std::optional<std::uint32_t> code;
        if (name[1] == 'x' || name[1] == 'X') {
          const std::string_view hex = name.substr(2);
          if (std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            code = parse_code(hex, 16);
        } else {
          const std::string_view dec = name.substr(1);
          if (std::all_of(dec.begin(), dec.end(), [](char c) { return c >= '0' && c <= '9'; }))
            code = parse_code(dec, 10);
        }
        if (code && *code <= 0x10FFFF && (*code < 0xD800 || *code > 0xDFFF)) {
          util::append_utf8(out, static_cast<char32_t>(*code));
          replaced = true;
        }
      }
    }
    if (replaced) {
      from = amp + semi + 1;
    } else {
      out += '&';
      from = amp + 1;
    }
    amp = text.find('&', from);
  }
  out.append(text.substr(from));
  return out;
}

std::optional<Tokens> tokenize(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Tokens all;
  // Sized once from the markup's own count: growing these would copy them.
  const std::size_t tags = count_of(text, '<');
  all.tokens.reserve(tags + tags / 2 + 4);
  all.attributes.reserve(count_of(text, '=') + 4);
  auto& tokens = all.tokens;
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n) {
    const void* found = std::memchr(text.data() + pos, '<', n - pos);
    const std::size_t lt = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : n;
    if (lt > pos) {
      const std::string_view data = text.substr(pos, lt - pos);
      if (!is_all_blank(data)) tokens.push_back(Token{Token::Kind::Text, false, 0, 0, decoded(all, data)});
    }
    if (lt == n) break;
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with("<?")) {
      const std::size_t end = find(text, "?>", lt + 2);
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + 2;
    } else if (rest.starts_with("<!--")) {
      const std::size_t end = find(text, "-->", lt + 4);
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = find(text, "]]>", lt + 9);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view content = text.substr(lt + 9, end - lt - 9);
      if (!trim(content).empty()) tokens.push_back(Token{Token::Kind::Text, false, 0, 0, content});
      pos = end + 3;
    } else if (rest.starts_with("<!")) {
      pos = lt + 2;
      if (!skip_declaration(text, pos)) return std::nullopt;
    } else if (rest.starts_with("</")) {
      const std::size_t end = text.find('>', lt + 2);
      if (end == std::string_view::npos) return std::nullopt;
      tokens.push_back(Token{Token::Kind::End, false, 0, 0, trim(text.substr(lt + 2, end - lt - 2))});
      pos = end + 1;
    } else {
      Token token;
      pos = lt + 1;
      if (!read_start(text, pos, token, all)) return std::nullopt;
      tokens.push_back(token);
    }
  }
  return all;
}

std::vector<std::string_view> prefixes(const Tokens& all, std::string_view namespace_name,
                                       std::string_view conventional) {
  std::vector<std::string_view> out{conventional};
  for (const Attribute& a : all.attributes) {
    if (a.name.size() > 6 && a.name.starts_with("xmlns:") && a.value == namespace_name) {
      const std::string_view prefix = a.name.substr(6);
      if (std::find(out.begin(), out.end(), prefix) == out.end()) out.push_back(prefix);
    }
  }
  return out;
}

namespace {

enum class Frame : std::uint8_t { Outside, Description, Property, Array, ListItem, Struct, Field, Ignore };

struct Open {
  std::string_view name;
  Frame frame;
  bool x_default = false;       // ListItem
  std::string_view field_name;  // Field
};

struct Capture {
  std::string name;
  std::string text, item, field;
  std::optional<std::map<std::string, std::string>> fields;
  std::optional<std::vector<std::pair<std::string, bool>>> items;
  bool resource = false;

  Value value() && {
    Value v;
    if (items) {
      v.kind = Value::Kind::List;
      std::stable_partition(items->begin(), items->end(), [](const auto& item) { return item.second; });
      v.items.reserve(items->size());
      for (auto& item : *items) v.items.push_back(std::move(item.first));
    } else if (fields) {
      v.kind = Value::Kind::Struct;
      v.fields = std::move(*fields);
    } else {
      v.kind = Value::Kind::Text;
      v.text = std::string(trim(text));
    }
    return v;
  }
};

struct Names {
  std::vector<std::string_view> crs, rdf;

  static std::pair<std::string_view, std::string_view> split(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return {{}, {}};
    return {name.substr(0, colon), name.substr(colon + 1)};
  }
  static bool contains(const std::vector<std::string_view>& set, std::string_view key) {
    return std::find(set.begin(), set.end(), key) != set.end();
  }
  std::optional<std::string_view> camera_raw(std::string_view name) const {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!contains(crs, name.substr(0, colon))) return std::nullopt;
    return name.substr(colon + 1);
  }
  bool is_rdf(std::string_view name, std::initializer_list<std::string_view> locals) const {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return false;
    if (!contains(rdf, name.substr(0, colon))) return false;
    const std::string_view local = name.substr(colon + 1);
    return std::find(locals.begin(), locals.end(), local) != locals.end();
  }
};

// Pops the top element and stores what it captured; false when the document is malformed here.
bool close(std::vector<Open>& stack, std::optional<Capture>& capture, PropertyMap& map,
           std::optional<std::string_view> end_name) {
  if (stack.empty()) return false;
  const Open top = stack.back();
  stack.pop_back();
  if (end_name && *end_name != top.name) return false;
  if (!capture) return true;
  switch (top.frame) {
    case Frame::Property: {
      std::string name = std::move(capture->name);
      Value v = std::move(*capture).value();
      capture.reset();
      map.try_emplace(std::move(name), std::move(v));
      break;
    }
    case Frame::ListItem:
      if (capture->items) capture->items->emplace_back(std::string(trim(capture->item)), top.x_default);
      break;
    case Frame::Field:
      if (!capture->fields) capture->fields.emplace();
      capture->fields->try_emplace(std::string(top.field_name), std::string(trim(capture->field)));
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

std::optional<PropertyMap> properties(const Tokens& all) {
  Names names{prefixes(all, kCameraRawNamespace, "crs"), prefixes(all, kRdfNamespace, "rdf")};
  std::vector<Open> stack;
  std::optional<Capture> capture;
  PropertyMap map;
  for (const Token& t : all.tokens) {
    const auto attributes = all.attributes_of(t);
    switch (t.kind) {
      case Token::Kind::Start: {
        const Frame parent = stack.empty() ? Frame::Outside : stack.back().frame;
        Open open{t.text, Frame::Ignore, false, {}};
        switch (parent) {
          case Frame::Outside:
            if (names.is_rdf(t.text, {"Description"})) {
              open.frame = Frame::Description;
              for (const auto& [name, value] : attributes) {
                auto local = names.camera_raw(name);
                if (local && map.find(*local) == map.end())
                  map.emplace(std::string(*local), Value{Value::Kind::Text, std::string(value), {}, {}});
              }
            } else {
              open.frame = Frame::Outside;
            }
            break;
          case Frame::Description:
            if (auto local = names.camera_raw(t.text)) {
              open.frame = Frame::Property;
              capture.emplace();
              capture->name = std::string(*local);
              std::map<std::string, std::string> own;
              for (const auto& [name, value] : attributes) {
                if (names.is_rdf(name, {"parseType"}) && value == "Resource") capture->resource = true;
                if (auto field = names.camera_raw(name)) own.try_emplace(std::string(*field), std::string(value));
              }
              if (!own.empty() || capture->resource) capture->fields = std::move(own);
            } else {
              open.frame = Frame::Outside;
            }
            break;
          case Frame::Property:
            if (names.is_rdf(t.text, {"Seq", "Bag", "Alt"})) {
              open.frame = Frame::Array;
              if (capture && !capture->items) capture->items.emplace();
            } else if (names.is_rdf(t.text, {"Description"})) {
              open.frame = Frame::Struct;
              if (capture) {
                if (!capture->fields) capture->fields.emplace();
                for (const auto& [name, value] : attributes) {
                  if (auto field = names.camera_raw(name)) (*capture->fields)[std::string(*field)] = std::string(value);
                }
              }
            } else if (auto local = names.camera_raw(t.text); local && capture && capture->resource) {
              open.frame = Frame::Field;
              open.field_name = *local;
              capture->field.clear();
            }
            break;
          case Frame::Array:
            if (names.is_rdf(t.text, {"li"})) {
              open.frame = Frame::ListItem;
              for (const auto& [name, value] : attributes) {
                if (name == "xml:lang" && value == "x-default") open.x_default = true;
              }
              if (capture) capture->item.clear();
            }
            break;
          case Frame::Struct:
            if (auto local = names.camera_raw(t.text)) {
              open.frame = Frame::Field;
              open.field_name = *local;
              if (capture) capture->field.clear();
            }
            break;
          default:
            break;
        }
        stack.push_back(open);
        if (t.self_closing && !close(stack, capture, map, std::nullopt)) return std::nullopt;
        break;
      }
      case Token::Kind::Text:
        if (capture && !stack.empty()) {
          switch (stack.back().frame) {
            case Frame::Property:
              capture->text += t.text;
              break;
            case Frame::ListItem:
              capture->item += t.text;
              break;
            case Frame::Field:
              capture->field += t.text;
              break;
            default:
              break;
          }
        }
        break;
      case Token::Kind::End:
        if (!close(stack, capture, map, t.text)) return std::nullopt;
        break;
    }
  }
  if (!stack.empty() || map.empty()) return std::nullopt;
  return map;
}

std::optional<std::string_view> first_value(const PropertyMap& map, std::string_view name) {
  const auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  if (it->second.kind == Value::Kind::Text) return std::string_view(it->second.text);
  if (it->second.kind == Value::Kind::List && !it->second.items.empty())
    return std::string_view(it->second.items.front());
  return std::nullopt;
}

std::optional<float> parse_number(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // The plain decimal form only: no "inf", "nan" or hexadecimal.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == 'E' || c == '+')) return std::nullopt;
  }
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // An underflow reads as zero, as the decimal form's nearest float; an overflow is not finite.
    double wide = 0;
    auto [wend, wec] = std::from_chars(text.data(), text.data() + text.size(), wide, std::chars_format::general);
    if (wec == std::errc() && wend == end && std::abs(wide) < 1.0) return static_cast<float>(wide);
    return std::nullopt;
  }
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<float> number(const PropertyMap& map, std::string_view name) {
  const auto v = first_value(map, name);
  if (!v) return std::nullopt;
  return parse_number(*v);
}

bool is_set(const Value& value, float default_value) {
  switch (value.kind) {
    case Value::Kind::List:
      return !value.items.empty();
    case Value::Kind::Struct:
      return !value.fields.empty();
    case Value::Kind::Text:
      break;
  }
  if (auto n = parse_number(value.text)) return std::abs(*n - default_value) > 1e-6f;
  std::string_view t = trim(value.text);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return false;
  return !util::equal_ascii_case(t, "false");
}

// --- Not-applied groups ---

std::string_view name_of(LightroomNotApplied group) { return kNotAppliedNames[static_cast<std::size_t>(group)]; }

std::optional<LightroomNotApplied> parse_not_applied(std::string_view text) {
  for (std::size_t i = 0; i < kNotAppliedNames.size(); ++i)
    if (kNotAppliedNames[i] == text) return static_cast<LightroomNotApplied>(i);
  return std::nullopt;
}

json::Json not_applied_json(std::span<const LightroomNotApplied> groups) {
  json::Json out = json::Json::array();
  for (auto g : groups) out.push_back(std::string(name_of(g)));
  return out;
}

std::expected<std::vector<LightroomNotApplied>, std::string> not_applied_from_json(const json::Json& value) {
  if (!value.is_array()) return std::unexpected("notApplied is not an array");
  std::vector<LightroomNotApplied> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected("notApplied holds a non-text entry");
    auto g = parse_not_applied(item.get<std::string>());
    if (!g) return std::unexpected("unknown notApplied group " + item.get<std::string>());
    out.push_back(*g);
  }
  return out;
}

std::optional<std::string> NotAppliedList::read(const json::Json& value, std::vector<LightroomNotApplied>& out) {
  auto groups = not_applied_from_json(value);
  if (!groups) return groups.error();
  out = std::move(*groups);
  return std::nullopt;
}

std::vector<LightroomNotApplied> normalized(std::vector<LightroomNotApplied> groups) {
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

// --- The mapping ---

namespace {

struct SliderRow {
  std::string_view property;
  std::string_view slider;
};
constexpr SliderRow kSliderRows[] = {
    {"Exposure2012", "exposure"},
    {"Contrast2012", "contrast"},
    {"Highlights2012", "highlights"},
    {"Shadows2012", "shadows"},
    {"Whites2012", "whites"},
    {"Blacks2012", "blacks"},
    {"Texture", "texture"},
    {"Clarity2012", "clarity"},
    {"Dehaze", "dehaze"},
    {"Vibrance", "vibrance"},
    {"Saturation", "saturation"},
    {"PostCropVignetteAmount", "vignetteAmount"},
    {"PostCropVignetteMidpoint", "vignetteMidpoint"},
    {"PostCropVignetteRoundness", "vignetteRoundness"},
    {"PostCropVignetteFeather", "vignetteFeather"},
    {"PostCropVignetteHighlightContrast", "vignetteHighlights"},
    {"GrainAmount", "grainAmount"},
    {"GrainSize", "grainSize"},
    {"GrainFrequency", "grainRoughness"},
};

struct GroupRow {
  LightroomNotApplied group;
  std::initializer_list<std::string_view> properties;
};
const GroupRow kGroupRows[] = {
    {LightroomNotApplied::ToneCurve,
     {"ParametricShadows", "ParametricDarks", "ParametricLights", "ParametricHighlights"}},
    {LightroomNotApplied::BlackAndWhite, {"ConvertToGrayscale"}},
    {LightroomNotApplied::ColorGrading,
     {"SplitToningShadowSaturation", "SplitToningHighlightSaturation", "ColorGradeShadowSat", "ColorGradeShadowLum",
      "ColorGradeMidtoneSat", "ColorGradeMidtoneLum", "ColorGradeHighlightSat", "ColorGradeHighlightLum",
      "ColorGradeGlobalSat", "ColorGradeGlobalLum"}},
    {LightroomNotApplied::Sharpening, {"Sharpness"}},
    {LightroomNotApplied::NoiseReduction, {"LuminanceSmoothing", "ColorNoiseReduction"}},
    {LightroomNotApplied::LensCorrections,
     {"LensProfileEnable", "AutoLateralCA", "LensManualDistortionAmount", "VignetteAmount", "DefringePurpleAmount",
      "DefringeGreenAmount"}},
    {LightroomNotApplied::Transform,
     {"PerspectiveVertical", "PerspectiveHorizontal", "PerspectiveRotate", "PerspectiveAspect", "PerspectiveX",
      "PerspectiveY", "PerspectiveUpright", "PerspectiveScale"}},
    {LightroomNotApplied::Calibration,
     {"ShadowTint", "RedHue", "RedSaturation", "GreenHue", "GreenSaturation", "BlueHue", "BlueSaturation"}},
};

const Value* lookup(const PropertyMap& map, std::string_view name) {
  const auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

bool present(const PropertyMap& map, std::string_view name) { return lookup(map, name) != nullptr; }

}  // namespace

LightroomSettings map_settings(const PropertyMap& map) {
  LightroomSettings out;
  Develop d;
  std::unordered_set<std::string_view> marked;
  bool style_marked = false;
  std::vector<LightroomNotApplied> groups;
  auto add = [&](LightroomNotApplied g) { groups.push_back(g); };

  for (const SliderRow& row : kSliderRows) {
    if (auto n = number(map, row.property)) {
      *d.slider_mut(row.slider) = *n;
      marked.insert(row.slider);
    }
  }

  if (auto n = number(map, "PostCropVignetteStyle")) {
    if (*n == 1.0f || *n == 2.0f || *n == 3.0f) {
      d.vignette_style = static_cast<VignetteStyle>(static_cast<int>(*n) - 1);
      style_marked = true;
    }
  }

  const auto temperature = number(map, "IncrementalTemperature");
  const auto tint = number(map, "IncrementalTint");
  if (temperature || tint) {
    if (temperature) d.temperature = *temperature, marked.insert("temperature");
    if (tint) d.tint = *tint, marked.insert("tint");
  } else if (auto wb = first_value(map, "WhiteBalance")) {
    if (util::equal_ascii_case(trim(*wb), "as shot")) {
      d.temperature = 0;
      d.tint = 0;
      marked.insert("temperature");
      marked.insert("tint");
    } else {
      add(LightroomNotApplied::WhiteBalance);
    }
  } else if (present(map, "Temperature") || present(map, "Tint")) {
    add(LightroomNotApplied::WhiteBalance);
  }

  {
    constexpr std::string_view k2012[] = {"Exposure2012", "Contrast2012", "Highlights2012", "Shadows2012",
                                          "Whites2012",   "Blacks2012",   "Clarity2012"};
    constexpr std::string_view kOld[] = {"Exposure", "Brightness", "FillLight", "HighlightRecovery",
                                         "Contrast", "Clarity",    "Shadows"};
    const bool modern = std::any_of(std::begin(k2012), std::end(k2012), [&](auto n) { return present(map, n); });
    if (!modern) {
      bool old = false;
      if (auto pv = first_value(map, "ProcessVersion")) {
        if (auto n = parse_number(*pv)) old = *n < 6.7f;
      } else {
        old = true;
      }
      if (old && std::any_of(std::begin(kOld), std::end(kOld), [&](auto n) { return present(map, n); }))
        add(LightroomNotApplied::OldProcess);
    }
  }

  if (auto has_crop = first_value(map, "HasCrop")) {
    const std::string_view v = trim(*has_crop);
    if (util::equal_ascii_case(v, "false")) {
      out.crop = true;
    } else if (util::equal_ascii_case(v, "true")) {
      const auto l = number(map, "CropLeft"), t = number(map, "CropTop"), r = number(map, "CropRight"),
                 b = number(map, "CropBottom");
      if (l && t && r && b && *l < *r && *l >= -0.0001f && *r <= 1.0001f && *t < *b && *t >= -0.0001f &&
          *b <= 1.0001f) {
        const float left = std::max(*l, 0.0f), top = std::max(*t, 0.0f), right = std::min(*r, 1.0f),
                    bottom = std::min(*b, 1.0f);
        Crop c;
        c.cx = (left + right) / 2;
        c.cy = (top + bottom) / 2;
        c.w = right - left;
        c.h = bottom - top;
        c.angle = number(map, "CropAngle").value_or(0.0f);
        c = c.sanitized();
        if (!c.is_identity()) d.crop = c;
        out.crop = true;
      }
    }
  }

  for (const GroupRow& row : kGroupRows) {
    for (std::string_view p : row.properties) {
      const Value* v = lookup(map, p);
      if (v && is_set(*v, p == "PerspectiveScale" ? 100.0f : 0.0f)) {
        add(row.group);
        break;
      }
    }
  }

  for (const auto& [name, value] : map) {
    if ((name.starts_with("HueAdjustment") || name.starts_with("SaturationAdjustment") ||
         name.starts_with("LuminanceAdjustment")) &&
        is_set(value, 0.0f)) {
      add(LightroomNotApplied::ColorMixer);
      break;
    }
  }

  for (std::string_view curve :
       {"ToneCurvePV2012", "ToneCurvePV2012Red", "ToneCurvePV2012Green", "ToneCurvePV2012Blue"}) {
    const Value* v = lookup(map, curve);
    if (!v || v->kind != Value::Kind::List) continue;
    for (const std::string& item : v->items) {
      const std::size_t comma = item.find(',');
      if (comma == std::string::npos) continue;
      const auto x = parse_number(std::string_view(item).substr(0, comma));
      const auto y = parse_number(std::string_view(item).substr(comma + 1));
      if (x && y && std::abs(*x - *y) >= 1e-6f) {
        add(LightroomNotApplied::ToneCurve);
        break;
      }
    }
  }

  for (std::string_view masks :
       {"MaskGroupBasedCorrections", "GradientBasedCorrections", "CircularGradientBasedCorrections",
        "PaintBasedCorrections", "RetouchAreas", "RedEyeInfo"}) {
    const Value* v = lookup(map, masks);
    if (v && v->kind == Value::Kind::List && !v->items.empty()) {
      add(LightroomNotApplied::Masks);
      break;
    }
  }

  {
    bool camera_profile = false;
    if (auto cp = first_value(map, "CameraProfile")) {
      const std::string_view p = trim(*cp);
      camera_profile = !p.empty() && p != "Embedded" && p != "Adobe Standard";
    }
    std::optional<std::string_view> look_name;
    if (const Value* look = lookup(map, "Look"); look && look->kind == Value::Kind::Struct) {
      if (auto it = look->fields.find("Name"); it != look->fields.end() && !trim(it->second).empty())
        look_name = trim(it->second);
    }
    if (look_name) {
      const bool standard =
          *look_name == "Adobe Standard" || *look_name == "Adobe Default" || *look_name == "Adobe Color";
      if (!(standard && !camera_profile)) add(LightroomNotApplied::Profile);
    } else if (camera_profile) {
      add(LightroomNotApplied::Profile);
    }
  }

  if (auto name = first_value(map, "Name")) {
    std::string cleaned = clean_name(*name);
    if (!cleaned.empty()) out.name = std::move(cleaned);
  }
  if (auto type = first_value(map, "PresetType")) {
    const std::string_view t = trim(*type);
    if (!t.empty() && t != "Normal") out.preset_type = std::string(t);
  }
  if (auto has = first_value(map, "HasSettings")) out.has_settings = !util::equal_ascii_case(trim(*has), "false");

  out.develop = d.sanitized();
  for (std::string_view slider : Develop::slider_names())
    if (marked.contains(slider)) out.sliders.emplace_back(slider);
  if (style_marked) out.sliders.emplace_back("vignetteStyle");
  out.not_applied = normalized(std::move(groups));
  return out;
}

Develop LightroomSettings::onto(const Develop& base) const {
  Develop copy = base;
  copy.take_sliders(develop, sliders);
  if (crop) {
    if (!develop.crop) {
      copy.crop.reset();
    } else if (!base.crop) {
      copy.crop = develop.crop;
    } else {
      const Crop& a = *base.crop;
      const Crop& b = *develop.crop;
      const bool same = std::abs(a.cx - b.cx) <= 1e-5f && std::abs(a.cy - b.cy) <= 1e-5f &&
                        std::abs(a.w - b.w) <= 1e-5f && std::abs(a.h - b.h) <= 1e-5f &&
                        std::abs(a.angle - b.angle) <= 0.001f;
      if (!same) copy.crop = b;
    }
  }
  return copy.sanitized();
}

std::string clean_name(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  std::string out;
  std::size_t count = 0;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < valid.size();) {
    const auto d = util::decode_utf8(valid, pos);
    pos += d.length;
    const char32_t c = d.scalar;
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control || util::is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      if (count == 80) break;
      out += ' ';
      ++count;
      pending_space = false;
    }
    if (count == 80) break;
    util::append_utf8(out, c);
    ++count;
  }
  // A cut that ends on the joining space leaves no trailing blank.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::optional<LightroomSettings> read_xmp(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::nullopt;
  auto map = properties(*tokens);
  if (!map) return std::nullopt;
  return map_settings(*map);
}

Result<std::optional<LightroomSettings>> read_xmp_file(const std::filesystem::path& path) {
  auto fd = util::open_regular(path);
  if (!fd) return fail(CoreError::io(path, fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(CoreError::io_errno(path, errno));
  const auto too_large = [] {
    const std::string mb = std::to_string(kMaxXmpBytes / (1024 * 1024));
    return CoreError::invalid_input(i18n::tr("larger than " + mb + " MB, not a preset or sidecar",
                                             "lebih besar dari " + mb + " MB, bukan preset atau sidecar"));
  };
  if (static_cast<std::uint64_t>(st.st_size) > kMaxXmpBytes) return fail(too_large());
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_errno(path, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == bytes.size() && got <= kMaxXmpBytes) bytes.resize(std::min<std::size_t>(got * 2, kMaxXmpBytes + 1));
  }
  if (got > kMaxXmpBytes) return fail(too_large());
  bytes.resize(got);
  if (util::is_valid_utf8(bytes)) return read_xmp(bytes);
  return read_xmp(util::to_valid_utf8(bytes));
}

}  // namespace bfx_core::develop::lightroom
