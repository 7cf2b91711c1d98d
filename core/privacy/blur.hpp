// Face blur: which faces of a photo to blur for a blur mode (or that the
// photo must stay out because its faces cannot be found or told apart),
// where those faces land on a cropped, straightened and scaled picture, and
// the soft mosaic painted over them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/develop/settings.hpp"
#include "core/error.hpp"
#include "core/imaging/picture.hpp"
#include "core/json.hpp"

namespace bfx_core::privacy::blur {

// What to blur: nothing, the faces of people marked "Do not share", or every
// face but those of named people. Frozen withheld photos have every face
// blurred in both blurring modes.
enum class FaceBlur : std::uint8_t { Off, Private, AllButNamed };
inline constexpr std::string_view kFaceBlurNames[] = {"off", "private", "allButNamed"};
using FaceBlurWord = json::NamedWords<kFaceBlurNames, "FaceBlur">;

json::Json to_json(FaceBlur mode);
// The string, or an object whose only key is one of the names with a null value.
std::expected<FaceBlur, std::string> face_blur_from_json(const json::Json& value);

// A face box as fractions of the analysed picture: x, y (top-left), w, h.
using Box = std::array<float, 4>;

struct Faces {
  std::vector<Box> boxes;
  // Width over height of the photo's preview, when known.
  std::optional<float> aspect;

  // How many faces lie at least partly inside the cropped picture.
  std::size_t in_crop(const std::optional<develop::Crop>& crop) const;
  friend bool operator==(const Faces&, const Faces&) = default;
};

// Why a photo is left out of an export with face blur. Clips are never
// blurred: a clip with a face to blur is left out whole.
enum class LeftOut : std::uint8_t { NotAnalysed, NotRecognised, Clip };
// The reason in the current language.
std::string message(LeftOut reason);

struct Clear {
  friend bool operator==(const Clear&, const Clear&) = default;
};
// One photo's plan: nothing to blur, these faces, or left out.
using Censor = std::variant<Clear, Faces, LeftOut>;

// One face placed on a target picture: the centre and the radii of the
// ellipse through the box corners, in target pixels, and the straightening
// angle in radians.
struct Region {
  float cx = 0, cy = 0, rx = 0, ry = 0, angle = 0;
  friend bool operator==(const Region&, const Region&) = default;
};

// What the plan reads of one photo.
struct Row {
  std::int64_t id = 0;
  std::int64_t ai_state = 0;
  std::int64_t face_state = 0;
  std::optional<std::string> faces_json;
  bool frozen = false;  // has a withheld_photos row
  std::optional<float> aspect;
  bool clip = false;
};

// One recognised face of a photo.
struct FaceEntry {
  Box box{};
  bool is_private = false;
  bool named = false;
};

// The boxes of a faces_json text, or none when it does not read as a list of
// detected faces.
std::optional<std::vector<Box>> detected_boxes(std::string_view faces_json);
// The decision for one photo (the project has a private person or not).
Censor decide(FaceBlur mode, const Row& row, const std::vector<FaceEntry>& faces, bool project_has_private);

// The plan of every given id that is a photo of the project; empty for "off".
Result<std::map<std::int64_t, Censor>> plan(db::Connection& connection, std::int64_t project_id,
                                            std::span<const std::int64_t> photo_ids, FaceBlur mode);

// Crops that count as none: absent, or nearly whole and level.
bool neutral(const std::optional<develop::Crop>& crop);
// The regions of the faces that touch a target of target_w × target_h made
// from a source_w × source_h picture through the crop, in box order.
std::vector<Region> regions(std::span<const Box> boxes, std::uint32_t source_w, std::uint32_t source_h,
                            const std::optional<develop::Crop>& crop, std::uint32_t target_w, std::uint32_t target_h);
// The mosaic block of a region's width: an eighth of it, at least 2 pixels.
std::int64_t block_size(float rx);
// Paints the soft mosaic over each region, one after the other, in place.
void apply(imaging::RgbPicture& picture, std::span<const Region> regions);

}  // namespace bfx_core::privacy::blur
