// The built-in font families of booth texts and the choice of a face for a
// family id, a weight and a style. The font files are compiled in; each is
// parsed once per process on first use and shared by every text after.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

typedef struct hb_font_t hb_font_t;

namespace bfx_core::booth::fonts {

struct Face {
  std::string_view file;
  const unsigned char* begin = nullptr;
  const unsigned char* end = nullptr;
  std::uint16_t weight = 400;  // a static face: one weight
  std::int16_t ascender = 0;   // font units
  std::int16_t descender = 0;  // font units, negative
  bool italic = false;
  std::span<const unsigned char> data() const { return {begin, static_cast<std::size_t>(end - begin)}; }
};

struct Family {
  std::string_view id;
  std::string_view name;
  std::vector<Face> faces;
};

// The seventeen families, dm-sans first.
const std::vector<Family>& families();
// The family with exactly this id; dm-sans for any other.
const Family& family(std::string_view id);

// A chosen face and the weight to use (inside the face's range).
struct FaceRef {
  const Face* face = nullptr;
  std::uint16_t weight = 400;
};
// The face of `id` nearest the weight and style by the CSS matching rules;
// unknown ids draw in dm-sans.
FaceRef select(std::string_view id, std::uint16_t weight, bool italic);
FaceRef choose(std::string_view id, std::uint16_t weight, bool italic);

// The face parsed for shaping, its scale one unit per font unit; shared and
// immutable, so any thread may shape with it.
hb_font_t* shaper(const FaceRef& face);

}  // namespace bfx_core::booth::fonts
