/*
 * Holds the rules for a set of develop settings: how they are read from and written to JSON,
 * parsed from a compact query string, looked up by name and brought into range. Two parallel
 * lists, one of member pointers and one of names, drive the lookups, the bulk copies and the query
 * form, so a slider's index means the same in each. Parsing and range checking are separate steps:
 * from_query finishes with sanitized(), while the from_json functions here do not call it, and
 * neither do the setters. Failed parses come back as an empty optional or an error string.
 */
#include "core/develop/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace bfx_core::develop {

namespace {

// NaN and both infinities give the fallback, not the nearer limit: an infinite exposure becomes 0,
// not 5. The test has to come first because std::clamp would hand a NaN straight back.
float clamp_or(float v, float lo, float hi, float fallback) {
  if (!std::isfinite(v)) return fallback;
  return std::clamp(v, lo, hi);
}

// Offsets of the 21 sliders, so name lookups and the query form share one list.
using SliderPtr = float Develop::*;
// The order is also the order of the numbers in the query's "v" value, so moving an entry changes
// what existing queries mean. Entry i must match entry i of kSliderNames.
constexpr std::array<SliderPtr, Develop::kSliderCount> kSliders = {&Develop::temperature,
                                                                   &Develop::tint,
                                                                   &Develop::exposure,
                                                                   &Develop::contrast,
                                                                   &Develop::highlights,
                                                                   &Develop::shadows,
                                                                   &Develop::whites,
                                                                   &Develop::blacks,
                                                                   &Develop::texture,
                                                                   &Develop::clarity,
                                                                   &Develop::dehaze,
                                                                   &Develop::vibrance,
                                                                   &Develop::saturation,
                                                                   &Develop::vignette_amount,
                                                                   &Develop::vignette_midpoint,
                                                                   &Develop::vignette_roundness,
                                                                   &Develop::vignette_feather,
                                                                   &Develop::vignette_highlights,
                                                                   &Develop::grain_amount,
                                                                   &Develop::grain_size,
                                                                   &Develop::grain_roughness};

const std::array<std::string_view, Develop::kSliderCount> kSliderNames = {
    "temperature", "tint",           "exposure",         "contrast",          "highlights",      "shadows",
    "whites",      "blacks",         "texture",          "clarity",           "dehaze",          "vibrance",
    "saturation",  "vignetteAmount", "vignetteMidpoint", "vignetteRoundness", "vignetteFeather", "vignetteHighlights",
    "grainAmount", "grainSize",      "grainRoughness"};

// Returns nothing on success and an error message on failure, in which case `out` is left
// untouched. The position of a name in kVignetteStyleNames is cast directly to the enum, so both
// must keep the same order.
std::optional<std::string> decode_style_word(const json::Json& v, VignetteStyle& out) {
  std::optional<std::string> name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    // The tagged form: an object whose only key is the variant, with null.
    name = v.begin().key();
  }
  for (std::size_t i = 0; name && i < kVignetteStyleNames.size(); ++i) {
    if (*name == kVignetteStyleNames[i]) {
      out = static_cast<VignetteStyle>(i);
      return std::nullopt;
    }
  }
  return json::unknown_variant(v, kVignetteStyleNames);
}

// A decimal number as the standard float reader takes it, including inf,
// infinity and nan; the whole text must be the number.
std::optional<float> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  // std::from_chars takes no leading plus, so one is stripped here. A second sign is refused, as
  // otherwise "+-5" would pass as -5.
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  }
  // The double only checks the grammar and is then dropped. An out-of-range result is let through
  // on purpose of the test below: "1e999" matches in full, and strtof then turns it into infinity.
  double probe = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), probe);
  if (ec == std::errc::invalid_argument || end != body.data() + body.size()) return std::nullopt;
  // "nan(...)" forms are not part of the decimal grammar.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  // strtof needs a terminated string, which a view into the query does not give. Reading the text
  // straight to float also avoids rounding twice, through double.
  const std::string copy(body);
  return std::strtof(copy.c_str(), nullptr);
}

// Succeeds only with exactly `count` numbers. An empty item fails in read_number, so "1,,2" and a
// trailing comma are both refused.
std::optional<std::vector<float>> read_numbers(std::string_view text, std::size_t count) {
  std::vector<float> out;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    const auto item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto n = read_number(item);
    if (!n) return std::nullopt;
    out.push_back(*n);
    // Checked inside the loop so that an overlong list stops at count + 1 entries instead of being
    // read to its end.
    if (out.size() > count) return std::nullopt;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

std::optional<std::uint32_t> read_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit accumulator cannot overflow however many digits follow. Zero is accepted.
    if (value > 4294967295ull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Below 2^24 a float holds each whole number exactly, so the integer form loses nothing but the
// sign of minus zero. 3.0 is written as 3, while 0.5 goes through json::f32.
json::Json SettingNumber::write(float v) {
  // The shortest text that reads back to the float: whole values as integers.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 16777216.0f)
    return json::Json(static_cast<std::int64_t>(v));
  return json::f32(v);
}

std::optional<std::string> VignetteStyleWord::read(const json::Json& value, VignetteStyle& out) {
  return decode_style_word(value, out);
}

// Exactly 64 lowercase hex digits; uppercase is refused.
bool valid_lut_id(std::string_view id) {
  return id.size() == 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace crop {

Crop Crop::sanitized() const {
  Crop c = *this;
  // The size is settled before the centre, whose limits depend on it. With w at most 1, w/2 never
  // exceeds 1 - w/2, which std::clamp requires.
  c.w = std::clamp(std::isfinite(w) ? w : 1.0f, 0.005f, 1.0f);
  c.h = std::clamp(std::isfinite(h) ? h : 1.0f, 0.005f, 1.0f);
  c.angle = std::clamp(std::isfinite(angle) ? angle : 0.0f, -45.0f, 45.0f);
  c.cx = std::isfinite(cx) ? cx : 0.5f;
  c.cy = std::isfinite(cy) ? cy : 0.5f;
  if (std::fabs(c.angle) < 0.001f) {
    // Without rotation the whole frame is kept inside the picture: w = 0.5 with cx = 0.1 moves cx
    // to 0.25.
    c.cx = std::clamp(c.cx, c.w / 2, 1 - c.w / 2);
    c.cy = std::clamp(c.cy, c.h / 2, 1 - c.h / 2);
  } else {
    // For a rotated crop only the centre is held inside the picture; the corners are not checked
    // here.
    c.cx = std::clamp(c.cx, 0.0f, 1.0f);
    c.cy = std::clamp(c.cy, 0.0f, 1.0f);
  }
  if (c.aspect && c.aspect->size() > 16) c.aspect.reset();
  return c;
}

// The centre is not tested. After sanitized() an unrotated crop this large has its centre within
// 0.00025 of the middle anyway.
bool Crop::is_identity() const { return std::fabs(angle) < 0.001f && w >= 0.9995f && h >= 0.9995f; }

json::Json Crop::to_json() const {
  json::Json j = json_table().write(*this);
  // A crop without an aspect has always been written without the key.
  if (!aspect) j.erase("aspect");
  return j;
}

std::expected<Crop, std::string> Crop::from_json(const json::Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

}  // namespace crop

json::Json LutRef::to_json() const { return json_table().write(*this); }

std::expected<LutRef, std::string> LutRef::from_json(const json::Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

const std::array<std::string_view, Develop::kSliderCount>& Develop::slider_names() { return kSliderNames; }

// The match is exact and case-sensitive. Names outside the slider list, such as "lut" or "crop",
// give nullptr. The pointer refers into this object and must not outlive it.
float* Develop::slider_mut(std::string_view name) {
  for (std::size_t i = 0; i < kSliderCount; ++i)
    if (kSliderNames[i] == name) return &(this->*kSliders[i]);
  return nullptr;
}

// The cast is sound because slider_mut only takes an address and writes nothing.
const float* Develop::slider(std::string_view name) const { return const_cast<Develop*>(this)->slider_mut(name); }

std::array<float, Develop::kSliderCount> Develop::sliders() const {
  std::array<float, kSliderCount> out{};
  for (std::size_t i = 0; i < kSliderCount; ++i) out[i] = this->*kSliders[i];
  return out;
}

// Values are stored in kSliders order without any range check; sanitized() does that.
void Develop::set_sliders(const std::array<float, kSliderCount>& values) {
  for (std::size_t i = 0; i < kSliderCount; ++i) this->*kSliders[i] = values[i];
}

Develop Develop::sanitized() const {
  Develop d = *this;
  // These sliders share the range -100 to 100 with 0 as the fallback; those with other limits or
  // fallbacks follow one by one.
  for (float* f : {&d.temperature, &d.tint, &d.contrast, &d.highlights, &d.shadows, &d.whites, &d.blacks, &d.texture,
                   &d.clarity, &d.dehaze, &d.vibrance, &d.saturation, &d.vignette_amount, &d.vignette_roundness})
    *f = clamp_or(*f, -100, 100, 0);
  d.exposure = clamp_or(d.exposure, -5, 5, 0);
  d.vignette_midpoint = clamp_or(d.vignette_midpoint, 0, 100, 50);
  d.vignette_feather = clamp_or(d.vignette_feather, 0, 100, 50);
  d.vignette_highlights = clamp_or(d.vignette_highlights, 0, 100, 0);
  d.grain_amount = clamp_or(d.grain_amount, 0, 100, 0);
  d.grain_size = clamp_or(d.grain_size, 0, 100, 25);
  d.grain_roughness = clamp_or(d.grain_roughness, 0, 100, 50);
  if (d.crop) {
    d.crop = d.crop->sanitized();
    // Tested after sanitizing, so a crop whose NaN sizes have just become 1 is dropped too,
    // provided its angle is near zero.
    if (d.crop->is_identity()) d.crop.reset();
  }
  if (d.lut) {
    // A malformed id drops the whole LUT, whereas a non-finite amount keeps it at full strength,
    // 100. An amount of 0 is kept as well.
    if (!valid_lut_id(d.lut->id))
      d.lut.reset();
    else
      d.lut->amount = clamp_or(d.lut->amount, 0, 100, 100);
  }
  return d;
}

// The vignette's and grain's secondary settings, such as midpoint and grain size, are not looked
// at, so a record that differs only in those still counts as the identity.
bool Develop::is_identity() const {
  // Written as "below" tests so that a NaN makes the record not the identity.
  for (float v : {temperature, tint, exposure, contrast, highlights, shadows, whites, blacks, texture, clarity, dehaze,
                  vibrance, saturation, vignette_amount})
    if (!(std::fabs(v) < 0.0001f)) return false;
  if (!(grain_amount < 0.0001f)) return false;
  if (lut && !(lut->amount < 0.0001f)) return false;
  if (crop && !(std::fabs(crop->angle) < 0.001f && crop->w >= 0.9995f && crop->h >= 0.9995f)) return false;
  return true;
}

template <class Name>
static void take_named(Develop& target, const Develop& source, std::span<const Name> names) {
  for (const auto& name : names) {
    const std::string_view n(name);
    if (n == "vignetteStyle") {
      target.vignette_style = source.vignette_style;
    } else if (n == "lut") {
      target.lut = source.lut;
    } else if (float* f = target.slider_mut(n)) {
      *f = *source.slider(n);
    }
  }
}

void Develop::take_sliders(const Develop& source, std::span<const std::string> names) {
  take_named(*this, source, names);
}
void Develop::take_sliders(const Develop& source, std::span<const std::string_view> names) {
  take_named(*this, source, names);
}

json::Json Develop::to_json() const { return json_table().write(*this); }

std::string Develop::to_json_text() const { return json::dump(to_json()); }

std::expected<Develop, std::string> Develop::from_json(const json::Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

std::expected<Develop, std::string> Develop::from_json_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return from_json(*parsed);
}

// Requires a "v" entry; the size defaults to 1280. When a key is repeated the later value wins. A
// malformed value of a known key, or a piece without "=", fails the whole query, while unknown
// keys are ignored.
std::optional<std::pair<Develop, std::uint32_t>> Develop::from_query(std::string_view query) {
  Develop d;
  std::uint32_t size = 1280;
  bool have_values = false;
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // After the last piece, start goes one past the end to stop the loop. A trailing "&" instead
    // leaves start equal to the size, giving one more, empty piece that is skipped.
    start = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto key = piece.substr(0, eq);
    const auto value = piece.substr(eq + 1);
    if (key.size() != 1) continue;
    switch (key[0]) {
      case 'v': {
        auto numbers = read_numbers(value, kSliderCount);
        if (!numbers) return std::nullopt;
        std::array<float, kSliderCount> values{};
        // read_numbers has already guaranteed exactly kSliderCount values, so the copy fills the
        // array without overrunning it.
        std::copy(numbers->begin(), numbers->end(), values.begin());
        d.set_sliders(values);
        have_values = true;
        break;
      }
      case 'c': {
        auto numbers = read_numbers(value, 5);
        if (!numbers) return std::nullopt;
        // The five numbers follow the order of Crop's fields; the aspect cannot be given in a
        // query and stays empty.
        d.crop = Crop{(*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3], (*numbers)[4], std::nullopt};
        break;
      }
      case 'l': {
        const auto comma = value.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        auto amount = read_number(value.substr(comma + 1));
        if (!amount) return std::nullopt;
        d.lut = LutRef{std::string(value.substr(0, comma)), *amount};
        break;
      }
      case 's': {
        auto n = read_number(value);
        // Styles count from 1 in the query and from 0 in the enum, so "2" selects enumerator 1.
        // Whole values written as "2.0" pass too, and NaN fails the trunc comparison.
        if (!n || !std::isfinite(*n) || std::trunc(*n) != *n || *n < 1 || *n > 3) return std::nullopt;
        d.vignette_style = static_cast<VignetteStyle>(static_cast<int>(*n) - 1);
        break;
      }
      case 'w': {
        auto w = read_size(value);
        if (!w) return std::nullopt;
        size = *w;
        break;
      }
      default:
        break;
    }
  }
  if (!have_values) return std::nullopt;
  // Ranges are enforced only here: "l=abc,50" parses, but its LUT is dropped because the id is not
  // 64 digits long. The size is returned as given, even 0.
  return std::make_pair(d.sanitized(), size);
}

}  // namespace bfx_core::develop
