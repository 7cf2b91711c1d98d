/*
 * Decides per photo whether faces must be hidden in an export, and paints the blur. plan reads the
 * photos, their faces and the people from the catalog, and decide turns each photo into Clear, a
 * list of face boxes, or a reason to leave it out when the faces are not known well enough or the
 * item is a clip. Boxes are fractions of the uncropped picture. regions carries them through crop
 * and scaling into ellipses in output pixels, and apply paints those into the finished picture.
 */
#include "core/privacy/blur.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/develop/pipeline.hpp"
#include "core/i18n.hpp"
#include "core/privacy/withheld.hpp"

namespace bfx_core::privacy::blur {

namespace {

constexpr float kSqrt2 = 1.4142135f;
constexpr float kDegrees = 0.017453292f;
// The blur fades out between 1 and 1.3 times the ellipse's radii. extents and apply must share
// this factor, or the fade would be cut off at the edge of the painted box.
constexpr float kFade = 1.3f;

// The position of a name is cast to the enum, and to_json indexes the same table by enum value, so
// names and enum values must stay in the same order.
std::optional<FaceBlur> mode_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kFaceBlurNames); ++i) {
    if (kFaceBlurNames[i] == name) return static_cast<FaceBlur>(i);
  }
  return std::nullopt;
}

// A float rounded half away from zero, held within the 64-bit range; NaN gives 0.
std::int64_t round_i64(float v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(static_cast<double>(v));
  // Just below 2^63 (about 9.22e18), so the cast stays defined for infinite or huge values.
  constexpr double kLimit = 9.0e18;
  return static_cast<std::int64_t>(std::clamp(r, -kLimit, kLimit));
}

std::int64_t floor_i64(float v) { return std::isnan(v) ? 0 : round_i64(std::floor(v)); }
std::int64_t ceil_i64(float v) { return std::isnan(v) ? 0 : round_i64(std::ceil(v)); }

// Half extents of the enlarged ellipse turned by the angle.
std::pair<float, float> extents(float rx, float ry, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float ax = kFade * rx, ay = kFade * ry;
  // Half width and half height of the upright box around a turned ellipse. At angle 0 they are 1.3
  // · rx and 1.3 · ry, and at 90 degrees they swap.
  return {std::sqrt((ax * c) * (ax * c) + (ay * s) * (ay * s)), std::sqrt((ax * s) * (ax * s) + (ay * c) * (ay * c))};
}

// Gives nothing for a missing or non-positive side, which in_crop answers by counting every box.
std::optional<float> aspect_of(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return static_cast<float>(static_cast<double>(*width) / static_cast<double>(*height));
}

// Returns the error text, or nothing on success. After an error out may be partly filled.
std::optional<std::string> decode_box(const json::Json& value, Box& out) {
  if (!value.is_array()) return "invalid type: " + json::describe(value) + ", expected a bbox of four numbers";
  if (value.size() != 4) return "invalid length " + std::to_string(value.size()) + ", expected 4 numbers";
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = json::as_f32(value[i]);
    if (!v) return v.error();
    out[i] = *v;
  }
  return std::nullopt;
}

}  // namespace

json::Json to_json(FaceBlur mode) { return std::string(kFaceBlurNames[static_cast<int>(mode)]); }

std::expected<FaceBlur, std::string> face_blur_from_json(const json::Json& value) {
  if (value.is_string()) {
    if (auto mode = mode_named(value.get_ref<const std::string&>())) return *mode;
    return std::unexpected(json::unknown_variant(value, kFaceBlurNames));
  }
  // A mode may also be written as an object whose single key is the name and whose value is null.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    const json::Json key = value.begin().key();
    if (auto mode = mode_named(key.get_ref<const std::string&>())) return *mode;
    return std::unexpected(json::unknown_variant(key, kFaceBlurNames));
  }
  return std::unexpected(json::unknown_variant(value, kFaceBlurNames));
}

std::string message(LeftOut reason) {
  switch (reason) {
    case LeftOut::NotAnalysed:
      return i18n::tr(
          "not exported: Movra has not looked for faces in this photo yet (AI analysis has not run on it), so its "
          "faces could not be blurred",
          "tidak diekspor: Movra belum mencari wajah di foto ini (analisis AI belum berjalan), jadi wajahnya tidak "
          "dapat disensor");
    case LeftOut::NotRecognised:
      return i18n::tr(
          "not exported: the faces in this photo are not recognised yet, so someone marked Do not share could not be "
          "found and blurred",
          "tidak diekspor: wajah di foto ini belum dikenali, jadi orang yang ditandai Jangan dibagikan tidak dapat "
          "ditemukan dan disensor");
    case LeftOut::Clip:
      return i18n::tr(
          "not exported: this clip shows a face that would have to be blurred, and faces in clips cannot be blurred",
          "tidak diekspor: klip ini memuat wajah yang harus disensor, dan wajah di klip tidak dapat disensor");
  }
  return {};
}

// Nothing means the list could not be read, which is different from an empty list that says there
// are no faces. One bad element rejects the whole list, since skipping it would let a face through
// without blur.
std::optional<std::vector<Box>> detected_boxes(std::string_view faces_json) {
  auto parsed = json::parse(faces_json);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<Box> boxes;
  boxes.reserve(parsed->size());
  for (const auto& element : *parsed) {
    Box box{};
    json::RecordReader reader(element, "Detected");
    reader.custom("bbox", true, [&](const json::Json& v) { return decode_box(v, box); });
    if (!reader.finish()) return std::nullopt;
    boxes.push_back(box);
  }
  return boxes;
}

namespace {

Censor decide_picture(FaceBlur mode, const Row& row, const std::vector<FaceEntry>& faces, bool project_has_private) {
  const bool recognised = db::stage_state_from_stored(row.face_state) == db::StageState::Done;
  // The AI list matters only while the faces are not recognised: read it then only.
  std::optional<std::vector<Box>> ai;
  // The AI's boxes count only if its run is done and its list can be read. Otherwise ai stays
  // empty and the branches below leave the photo out when they need it.
  if (!recognised && db::stage_state_from_stored(row.ai_state) == db::StageState::Done && row.faces_json) {
    ai = detected_boxes(*row.faces_json);
  }
  auto blur_or_clear = [&](std::vector<Box> boxes) -> Censor {
    if (boxes.empty()) return Clear{};
    return Faces{std::move(boxes), row.aspect};
  };
  auto entries = [&](auto keep) {
    std::vector<Box> boxes;
    for (const auto& f : faces) {
      if (keep(f)) boxes.push_back(f.box);
    }
    return boxes;
  };
  if (mode == FaceBlur::AllButNamed) {
    // On a withheld photo even named people are blurred.
    if (recognised) return blur_or_clear(entries([&](const FaceEntry& f) { return row.frozen || !f.named; }));
    if (!ai) return LeftOut::NotAnalysed;
    // The AI list has boxes but no identities, so nobody can be spared and every box is blurred.
    return blur_or_clear(std::move(*ai));
  }
  // What remains is the Private mode, as plan returns early for Off. A withheld photo gets all its
  // faces blurred, from the recognised faces if there are any results, else from the AI list.
  if (row.frozen) {
    std::optional<std::vector<Box>> list = recognised ? entries([](const FaceEntry&) { return true; }) : ai;
    if (!list) return LeftOut::NotAnalysed;
    return blur_or_clear(std::move(*list));
  }
  // With nobody marked private there is no one to look for, so unfinished analysis does not hold
  // the photo back.
  if (!project_has_private) return Clear{};
  if (recognised) return blur_or_clear(entries([](const FaceEntry& f) { return f.is_private; }));
  if (!ai) return LeftOut::NotAnalysed;
  // No faces found means no private person to hide, even without recognition. With faces, one of
  // them could be private and it is unknown which, so the photo is left out.
  if (ai->empty()) return Clear{};
  return LeftOut::NotRecognised;
}

}  // namespace

// The clip rule comes last, so a clip with nothing to blur stays Clear and one left out for
// another reason keeps that reason.
Censor decide(FaceBlur mode, const Row& row, const std::vector<FaceEntry>& faces, bool project_has_private) {
  Censor censor = decide_picture(mode, row, faces, project_has_private);
  // Only pictures are blurred: a clip would leave with the face as it is.
  if (row.clip && std::holds_alternative<Faces>(censor)) return LeftOut::Clip;
  return censor;
}

// Gives the decision for each requested photo found in the project. Ids without such a photo get
// no entry. An empty map also results when the mode is Off, or when it is Private and the project
// has neither private people nor withheld photos.
Result<std::map<std::int64_t, Censor>> plan(db::Connection& c, std::int64_t project_id,
                                            std::span<const std::int64_t> photo_ids, FaceBlur mode) {
  std::map<std::int64_t, Censor> out;
  if (mode == FaceBlur::Off) return out;
  auto has_private =
      db::read_value<bool>(c, "SELECT EXISTS (SELECT 1 FROM people WHERE project_id = ?1 AND private = 1)", project_id);
  if (!has_private) return fail(has_private.error());
  if (mode == FaceBlur::Private && !*has_private) {
    auto frozen = db::read_value<bool>(
        c, "SELECT EXISTS (SELECT 1 FROM withheld_photos w JOIN photos p ON p.id = w.photo_id WHERE p.project_id = ?1)",
        project_id);
    if (!frozen) return fail(frozen.error());
    if (!*frozen) return out;
  }
  const auto ids = distinct(photo_ids);
  for (std::size_t at = 0; at < ids.size(); at += kIdChunk) {
    const auto chunk = std::span(ids).subspan(at, std::min(kIdChunk, ids.size() - at));
    const std::string in = placeholders(chunk.size());
    // Both statements below share one parameter layout: the project first, the photo ids from 2
    // on.
    auto bind = [&](db::Statement& stmt) {
      stmt.bind(1, project_id);
      for (std::size_t i = 0; i < chunk.size(); ++i) stmt.bind(static_cast<int>(i + 2), chunk[i]);
    };
    // "+p.project_id": the ids, not the project's index, lead (as in withheld.cpp).
    auto rows_stmt = c.prepare_cached(
        "SELECT p.id, p.ai_state, p.face_state, a.faces_json,\n"
        "  EXISTS (SELECT 1 FROM withheld_photos w WHERE w.photo_id = p.id), t.width, t.height, p.format = 'video'\n"
        "FROM photos p\n"
        "LEFT JOIN photo_analysis a ON a.photo_id = p.id\n"
        "LEFT JOIN thumbnails t ON t.photo_id = p.id AND t.kind = 'preview'\n"
        "WHERE +p.project_id = ? AND p.id IN (" +
        in + ")");
    if (!rows_stmt) return fail(rows_stmt.error());
    bind(*rows_stmt);
    auto rows = db::read_rows(*rows_stmt, [](db::RowReader& r) {
      Row row;
      std::optional<std::int64_t> width, height;
      r.into(row.id, row.ai_state, row.face_state, row.faces_json, row.frozen, width, height, row.clip);
      row.aspect = aspect_of(width, height);
      return row;
    });
    if (!rows) return fail(rows.error());
    // A face without a person has only NULLs from the join. COALESCE turns them into not private
    // and not known, so AllButNamed blurs it. A known person has a name or is marked vip, and is
    // neither hidden nor private.
    auto faces_stmt = c.prepare_cached(
        "SELECT f.photo_id, f.x, f.y, f.w, f.h, COALESCE(pe.private, 0),\n"
        "  COALESCE(pe.id IS NOT NULL AND (pe.name IS NOT NULL OR pe.vip = 1) AND pe.origin != 'hidden' AND "
        "pe.private = 0, 0)\n"
        "FROM photo_faces f JOIN photos p ON p.id = f.photo_id\n"
        "LEFT JOIN people pe ON pe.id = f.person_id\n"
        "WHERE +p.project_id = ? AND f.photo_id IN (" +
        in + ") ORDER BY f.photo_id, f.idx");
    if (!faces_stmt) return fail(faces_stmt.error());
    bind(*faces_stmt);
    std::map<std::int64_t, std::vector<FaceEntry>> faces;
    auto read = db::for_each(*faces_stmt, [&](db::RowReader& r) {
      std::int64_t photo = 0;
      double x = 0, y = 0, w = 0, h = 0;
      bool is_private = false, known = false;
      r.into(photo, x, y, w, h, is_private, known);
      // A row that did not convert must not enter the list with zeros for its box.
      if (!r.ok()) return;
      faces[photo].push_back(
          FaceEntry{Box{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)},
                    is_private, known});
    });
    if (!read) return fail(read.error());
    static const std::vector<FaceEntry> kNone;
    for (const Row& row : *rows) {
      auto found = faces.find(row.id);
      out[row.id] = decide(mode, row, found == faces.end() ? kNone : found->second, *has_private);
    }
  }
  return out;
}

// Tells whether a crop changes the picture noticeably. A side of 0.9995 loses half a pixel in
// 1000. The centre is not looked at, since a crop of nearly full size has hardly any room to move.
bool neutral(const std::optional<develop::Crop>& crop) {
  return !crop || (std::fabs(crop->angle) < 0.001f && crop->w >= 0.9995f && crop->h >= 0.9995f);
}

// Turns boxes into ellipses in the target's pixels and drops those outside it. Source 4000 × 3000,
// a centred half crop without angle and target width 1000 give cw = 2000 and s = 0.5. Box {0.5,
// 0.5, 0.1, 0.1} has its centre at 2200, 1650, which lands at (200 + 1000) · 0.5 = 600 and (150 +
// 750) · 0.5 = 450, with radii of about 141 and 106.
std::vector<Region> regions(std::span<const Box> boxes, std::uint32_t source_w, std::uint32_t source_h,
                            const std::optional<develop::Crop>& crop, std::uint32_t target_w, std::uint32_t target_h) {
  const float W = static_cast<float>(source_w), H = static_cast<float>(source_h);
  float cx = W / 2, cy = H / 2, theta = 0, cw = W, ch = H;
  if (!neutral(crop)) {
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // At least one pixel, because the scale below divides by cw.
    cw = static_cast<float>(std::max<std::int64_t>(1, std::clamp<std::int64_t>(round_i64(crop->w * W), 0, kMax)));
    ch = static_cast<float>(std::max<std::int64_t>(1, std::clamp<std::int64_t>(round_i64(crop->h * H), 0, kMax)));
    theta = crop->angle * kDegrees;
    cx = crop->cx * W;
    cy = crop->cy * H;
  }
  // One scale taken from the width serves both axes, so the target must have the proportions of
  // the crop.
  const float s = static_cast<float>(target_w) / cw;
  const float tw = static_cast<float>(target_w), th = static_cast<float>(target_h);
  const float cos_t = std::cos(theta), sin_t = std::sin(theta);
  std::vector<Region> out;
  for (const Box& b : boxes) {
    const float dx = (b[0] + b[2] / 2) * W - cx;
    const float dy = (b[1] + b[3] / 2) * H - cy;
    // The offset from the crop's centre is turned by the angle, moved to the crop's top left
    // corner and then scaled.
    const float qx = (dx * cos_t - dy * sin_t + cw / 2) * s;
    const float qy = (dx * sin_t + dy * cos_t + ch / 2) * s;
    auto radius = [&](float size, float side) {
      // Half the side times √2, so the ellipse passes through the corners of the box. For a box of
      // 200 × 100 the radii are 141.4 and 70.7, and the corner at 100, 50 gives 0.5 + 0.5 = 1.
      const float r = size * side / kSqrt2 * s;
      // The floor of 1 also catches NaN and keeps apply from dividing by zero.
      return std::isnan(r) || r < 1 ? 1.0f : r;
    };
    const float rx = radius(b[2], W), ry = radius(b[3], H);
    const auto [ex, ey] = extents(rx, ry, theta);
    // The fading rim counts too: a face just outside the crop is kept if its rim reaches in.
    if (qx + ex > 0 && qy + ey > 0 && qx - ex < tw && qy - ey < th) out.push_back(Region{qx, qy, rx, ry, theta});
  }
  return out;
}

// Counts the faces a crop would still show, using regions itself so that the count follows the
// same rule as the painting. Pixel sizes are not known here, so a picture 10000 high stands in:
// aspect 1.5 makes it 15000 wide, and a crop width of 0.5 makes the target 7500. Without an aspect
// all boxes are counted.
std::size_t Faces::in_crop(const std::optional<develop::Crop>& crop) const {
  if (neutral(crop) || !aspect) return boxes.size();
  const auto w = static_cast<std::uint32_t>(std::clamp<std::int64_t>(round_i64(*aspect * 10000.0f), 1, 1 << 30));
  const std::uint32_t h = 10000;
  const auto tw = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(round_i64(static_cast<float>(w) * crop->w), 1, std::int64_t{1} << 30));
  const auto th =
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(round_i64(crop->h * 10000.0f), 1, std::int64_t{1} << 30));
  return regions(boxes, w, h, crop, tw, th).size();
}

// An eighth of the ellipse's width, so the mosaic grows with the face: rx 40 gives blocks of 10
// pixels. Very small faces still get blocks of 2.
std::int64_t block_size(float rx) { return std::max<std::int64_t>(2, round_i64(2 * rx * 0.125f)); }

// Paints regions one after another into the picture. Where two overlap, the later one averages
// pixels the earlier one has already changed.
void apply(imaging::RgbPicture& picture, std::span<const Region> regions_to_paint) {
  if (!picture.well_formed()) return;
  const std::int64_t iw = picture.width, ih = picture.height;
  for (const Region& r : regions_to_paint) {
    const auto [ex, ey] = extents(r.rx, r.ry, r.angle);
    const std::int64_t x0 = std::max<std::int64_t>(0, floor_i64(r.cx - ex));
    const std::int64_t y0 = std::max<std::int64_t>(0, floor_i64(r.cy - ey));
    // Together with the lower bounds this holds the box inside the picture, and the pixel indexes
    // below depend on it. A box that ends up empty is skipped.
    const std::int64_t x1 = std::min(iw, std::max<std::int64_t>(0, ceil_i64(r.cx + ex)));
    const std::int64_t y1 = std::min(ih, std::max<std::int64_t>(0, ceil_i64(r.cy + ey)));
    if (x0 >= x1 || y0 >= y1) continue;
    const std::int64_t bw = x1 - x0, bh = y1 - y0;
    // A block as large as the box is already one tile of the box's mean, so a
    // larger one paints the same; holding it there bounds the smoothing.
    const std::int64_t b = std::min(block_size(r.rx), std::max(bw, bh));
    // The mosaic is built apart from the picture, one plane per channel, because the fade later
    // mixes it with pixels that are still unpainted.
    std::array<std::vector<float>, 3> planes;
    for (auto& p : planes) p.assign(static_cast<std::size_t>(bw * bh), 0.0f);
    for (std::int64_t ty = 0; ty < bh; ty += b) {
      const std::int64_t ty1 = std::min(bh, ty + b);
      for (std::int64_t tx = 0; tx < bw; tx += b) {
        const std::int64_t tx1 = std::min(bw, tx + b);
        double sum[3] = {0, 0, 0};
        for (std::int64_t y = ty; y < ty1; ++y) {
          const std::uint8_t* px = &picture.pixels[static_cast<std::size_t>(((y0 + y) * iw + x0 + tx) * 3)];
          for (std::int64_t x = tx; x < tx1; ++x, px += 3) {
            sum[0] += px[0], sum[1] += px[1], sum[2] += px[2];
          }
        }
        // Tiles at the right and bottom edge can be smaller than b, so the mean divides by the
        // pixels really summed.
        const double n = static_cast<double>((ty1 - ty) * (tx1 - tx));
        for (int ch = 0; ch < 3; ++ch) {
          const auto mean = static_cast<float>(sum[ch] / n);
          for (std::int64_t y = ty; y < ty1; ++y) {
            std::fill_n(planes[ch].begin() + y * bw + tx, tx1 - tx, mean);
          }
        }
      }
    }
    // Smooths the hard tile edges, with a radius that follows the block size.
    for (auto& p : planes) {
      p = develop::blur(p, static_cast<std::uint32_t>(bw), static_cast<std::uint32_t>(bh),
                        static_cast<float>(b) / 0.85f);
    }
    const float cos_t = std::cos(r.angle), sin_t = std::sin(r.angle);
    for (std::int64_t y = 0; y < bh; ++y) {
      std::uint8_t* px = &picture.pixels[static_cast<std::size_t>(((y0 + y) * iw + x0) * 3)];
      // Measured from the pixel's centre, hence the half.
      const float dy = static_cast<float>(y0 + y) + 0.5f - r.cy;
      for (std::int64_t x = 0; x < bw; ++x, px += 3) {
        const float dx = static_cast<float>(x0 + x) + 0.5f - r.cx;
        // Turns the offset back by the region's angle, the reverse of the turn in regions, so that
        // the ellipse lies along its own axes.
        const float u = dx * cos_t + dy * sin_t;
        const float v = dy * cos_t - dx * sin_t;
        const float d = std::sqrt((u / r.rx) * (u / r.rx) + (v / r.ry) * (v / r.ry));
        // Written as a negation so that a NaN distance is skipped as well.
        if (!(d < kFade)) continue;
        float a = 1;
        if (d > 1) {
          // The divisor is 1.3f - 1 as a float. t falls from 1 at the ellipse to 0 at the rim, and
          // the cubic eases both ends: d = 1.15 gives t = 0.5 and a = 0.5. Inside the ellipse a
          // stays 1, so nothing of the pixel itself is mixed in there.
          const float t = (kFade - d) / 0.29999995f;
          a = t * t * (3 - 2 * t);
        }
        const std::size_t at = static_cast<std::size_t>(y * bw + x);
        for (int ch = 0; ch < 3; ++ch) {
          const float value = static_cast<float>(px[ch]) * (1 - a) + planes[ch][at] * a;
          px[ch] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(round_i64(value), 0, 255));
        }
      }
    }
  }
}

}  // namespace bfx_core::privacy::blur
