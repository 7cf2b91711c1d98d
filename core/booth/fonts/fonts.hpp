// The built-in font families of booth texts and the choice of a face for a
// family id, a weight and a style. The font files are compiled in; each is
// parsed once per process on first use and shared by every text after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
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
// The built-in face whose file is named exactly so ("Poppins_600SemiBold.ttf");
// none for any other name. The pages load the same compiled-in bytes.
const Face* built_in_face(std::string_view file_name);

// The most an imported font file may hold.
inline constexpr std::size_t kMaxUserFontBytes = 20'971'520;  // 20 MiB

// One face of an imported family, as the user font library records it. Its
// bytes are read on first use, once; a file that cannot be read or parsed
// is remembered as absent (one warning) until the next registration.
struct UserFaceData {
  std::string file;
  std::string coverage;
  std::uint16_t weight_min = 400, weight_max = 400;
  std::int16_t ascender = 0, descender = 0;
  std::uint16_t units_per_em = 1000;
  bool italic = false;
  std::filesystem::path path;  // the library folder joined with the file name

  // The bytes, or none when absent.
  std::shared_ptr<const std::vector<unsigned char>> bytes() const;

 private:
  mutable std::once_flag once_;
  mutable std::shared_ptr<const std::vector<unsigned char>> bytes_;
};

struct UserFamilyData {
  std::string id;
  std::string name;
  std::vector<std::shared_ptr<UserFaceData>> faces;
};

// Replaces the registry of imported families (the user font library's, in
// its order). Layouts in progress keep the faces they hold.
void install_user_fonts(std::vector<UserFamilyData> families);

// A chosen face, built-in or imported, and the weight to use (inside the
// face's range).
struct FaceRef {
  const Face* face = nullptr;
  std::shared_ptr<const UserFaceData> user;
  std::uint16_t weight = 400;
};
// The built-in face of `id` nearest the weight and style by the CSS matching
// rules; unknown ids draw in dm-sans.
FaceRef select(std::string_view id, std::uint16_t weight, bool italic);
// The same over the built-in families, then the imported ones; anything
// else, or an imported face whose file is gone, draws in dm-sans.
FaceRef choose(std::string_view id, std::uint16_t weight, bool italic);

// A face ready for shaping: its font (scale one unit per font unit, the
// weight axis set for variable faces) and its ascender and descender.
class Shaper {
 public:
  explicit Shaper(const FaceRef& face);
  ~Shaper();
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;
  hb_font_t* font() const { return font_; }
  std::int16_t ascender() const { return ascender_; }
  std::int16_t descender() const { return descender_; }

 private:
  hb_font_t* font_ = nullptr;
  bool owned_ = false;
  std::int16_t ascender_ = 0, descender_ = 0;
};

// The built-in face parsed for shaping; shared and immutable, so any thread
// may shape with it.
hb_font_t* shaper(const FaceRef& face);

// Whether the face has a glyph of its own for the character (a text drawn
// in it shows nothing for one it lacks).
bool has_glyph(const Shaper& face, char32_t c);

// A face of the machine's own fonts that draws the characters a text's face
// lacks (hearts, arrows, stars and other signs), parsed once per process.
struct Fallback {
  hb_font_t* font = nullptr;  // scale one unit per font unit; immutable
};
// The fallback faces in the order they are asked: DejaVu Sans, then Noto
// Sans Symbols and Symbols 2, each only when its Debian package put it in
// place (fonts-dejavu-core, fonts-noto-core).
const std::vector<Fallback>& fallbacks();
// The first fallback with a glyph of its own for the character; none when
// no fallback has one.
const Fallback* fallback_for(char32_t c);
// Whether a text in the face shows the character, drawn by the face itself
// or by a fallback.
bool drawable(const Shaper& face, char32_t c);

}  // namespace bfx_core::booth::fonts
