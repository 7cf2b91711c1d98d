/*
 * Scores how a picture is framed and turns the findings into notes that can be stored and read
 * back. analyze builds one saliency value per tile of the sharpness grid; the centroid of the
 * strongest tiles becomes the subject that placement rates, and the share held by the border tiles
 * becomes the edge weight. Isolation comes from the sharpness figures alone, and the tilt comes
 * from the luma plane through find_horizon, which reduces it, takes gradients and votes on their
 * angles. The four parts add up to a score of 0 to 100. Notes travel as short codes, and parsing
 * also accepts older sentences.
 */
#include "core/analysis/composition.hpp"

#include <cmath>

#include "core/analysis/numeric.hpp"

namespace bfx_core::analysis {

using json::Json;
using numeric::clamp;
using numeric::fmax;
using numeric::fmin;
using plane::Plane;

// The enum value is the index into kNoteCodes, and parse casts the index back, so the table and
// the enum must keep the same order.
std::string_view Note::code() const { return kNoteCodes[value_]; }

std::optional<Note> Note::parse(std::string_view text) {
  for (std::size_t i = 0; i < kNoteCodes.size(); ++i) {
    if (text == kNoteCodes[i]) return Note(static_cast<Value>(i));
  }
  if (text == "Subject sits on a rule-of-thirds point") return Note(Thirds);
  if (text == "Centred composition") return Note(Centred);
  if (text == "Subject placement is neither centred nor on a third") return Note(Unplaced);
  if (text == "Subject is well separated from the background") return Note(Separated);
  if (text == "A lot of visual weight touches the frame edge") return Note(EdgeWeight);
  // Only the start is compared, because the sentence goes on with a measured amount; that amount
  // is dropped. A record read from these sentences is written back as codes.
  if (text.starts_with("Horizon appears tilted by ")) return Note(Tilted);
  return std::nullopt;
}

Json NoteList::write(const std::vector<Note>& notes) {
  Json list = Json::array();
  for (Note n : notes) list.push_back(std::string(n.code()));
  return list;
}

// The returned string is the error, so nullopt means success. On failure out keeps its former
// contents.
std::optional<std::string> NoteList::read(const Json& value, std::vector<Note>& out) {
  auto read = composition::notes(value);
  if (!read) return read.error();
  out = std::move(*read);
  return std::nullopt;
}

Json CompositionReport::to_json(JsonForm form) const { return write_in(*this, form, false); }

std::expected<CompositionReport, std::string> CompositionReport::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

namespace composition {

std::expected<std::vector<Note>, std::string> notes(const Json& value) {
  std::vector<std::string> words;
  if (auto e = json::decode(value, words)) return std::unexpected(*e);
  std::vector<Note> out;
  for (const auto& w : words) {
    if (auto n = Note::parse(w)) out.push_back(*n);
  }
  return out;
}

namespace {

constexpr float kThird = 1.0f / 3.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;

// Per-tile saliency in row-major order: colour contrast and tile sharpness.
std::vector<float> saliency(const RgbView& picture, const sharpness::SharpnessAnalysis& sharp) {
  const std::size_t cols = sharp.cols, rows = sharp.rows;
  const std::size_t w = picture.width, h = picture.height;
  struct Sums {
    float i = 0, rg = 0, yb = 0;
    std::size_t count = 0;
  };
  std::vector<Sums> tiles(cols * rows);
  // The columns of each tile column: tiles divide the picture proportionally.
  std::vector<std::size_t> column_start(cols + 1, w);
  // Walking x downwards leaves the smallest x of each tile column in its slot. With w = 100 and
  // cols = 24, x = 5 is the first to give 1 and x = 9 the first to give 2, so tile column 1 covers
  // 5 to 8.
  for (std::size_t x = w; x-- > 0;) column_start[std::min(x * cols / w, cols - 1)] = x;
  // When the picture has fewer columns than the grid, some tile columns receive no x. They take
  // the start of their right neighbour, which makes their range empty; the extra last entry, w,
  // closes the final column.
  for (std::size_t tx = cols; tx-- > 0;) column_start[tx] = std::min(column_start[tx], column_start[tx + 1]);
  float total_i = 0, total_rg = 0, total_yb = 0;
  const std::size_t pixels = picture.whole_pixels();
  const std::uint8_t* px = picture.pixels.data();
  // Opponent colours of one row, made first so that the loop that sums them
  // (in raster order, as it must) does nothing else.
  std::vector<float> row_i(w), row_rg(w), row_yb(w);
  // The samples are whole numbers, so every opponent value is one of a few
  // hundred floats: (R + G + B) / 3 is looked up by the sum, and R − G and
  // (R + G) × 0.5 − B are exact in single precision.
  std::array<float, 766> third{};
  // The largest sum is 3 × 255 = 765, so 766 entries cover every index.
  for (std::size_t sum = 0; sum < third.size(); ++sum) third[sum] = static_cast<float>(sum) / 3.0f;
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t first = y * w;
    // Pixel data may stop before the last row. Later rows are left out, and end cuts a row that is
    // only partly there.
    if (first >= pixels) break;
    const std::size_t ty = std::min(y * rows / h, rows - 1);
    const std::size_t end = std::min(w, pixels - first);
    const std::uint8_t* row = px + 3 * first;
    for (std::size_t x = 0; x < end; ++x) {
      const int r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
      row_i[x] = third[static_cast<std::size_t>(r + g + b)];
      row_rg[x] = static_cast<float>(r - g);
      row_yb[x] = static_cast<float>(r + g) * 0.5f - static_cast<float>(b);
    }
    // Tile columns are contiguous and run left to right, so the picture totals still add up in
    // raster order. Another order would round the float sums differently.
    for (std::size_t tx = 0; tx < cols; ++tx) {
      const std::size_t x0 = column_start[tx], x1 = std::min(column_start[tx + 1], end);
      if (x0 >= x1) continue;
      Sums& t = tiles[ty * cols + tx];
      float ti = t.i, trg = t.rg, tyb = t.yb;
      float ai = total_i, arg = total_rg, ayb = total_yb;
      for (std::size_t x = x0; x < x1; ++x) {
        ti += row_i[x];
        trg += row_rg[x];
        tyb += row_yb[x];
        ai += row_i[x];
        arg += row_rg[x];
        ayb += row_yb[x];
      }
      t.i = ti;
      t.rg = trg;
      t.yb = tyb;
      t.count += x1 - x0;
      total_i = ai;
      total_rg = arg;
      total_yb = ayb;
    }
  }
  const float area = static_cast<float>(w * h);
  const float mean_i = total_i / area, mean_rg = total_rg / area, mean_yb = total_yb / area;

  std::vector<float> contrast(tiles.size());
  // The floor keeps the division by cmax defined for a picture of one flat colour, where every
  // contrast is zero.
  float cmax = 0.000001f;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const float n = static_cast<float>(std::max<std::size_t>(tiles[t].count, 1));
    const float di = tiles[t].i / n - mean_i;
    const float drg = tiles[t].rg / n - mean_rg;
    const float dyb = tiles[t].yb / n - mean_yb;
    contrast[t] = std::sqrt(dyb * dyb + (0.5f * (di * di) + drg * drg));
    cmax = fmax(cmax, contrast[t]);
  }
  std::vector<float> s(tiles.size());
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    // A tile without a sharpness value adds nothing and can reach 0.55 at most, from contrast
    // alone. The index is shared, so sharp.tiles must hold cols × rows entries in row-major order.
    const float sharpness_part = sharp.tiles[t] ? *sharp.tiles[t] * 0.45f : 0.0f;
    s[t] = contrast[t] / cmax * 0.55f + sharpness_part;
  }
  return s;
}

}  // namespace

Placement placement(float cx, float cy) {
  auto dist = [](float ax, float ay, float bx, float by) {
    const float dx = ax - bx, dy = ay - by;
    return std::sqrt(dx * dx + dy * dy);
  };
  const float line = fmin(fmin(std::fabs(cx - kThird), std::fabs(cx - kTwoThirds)),
                          fmin(std::fabs(cy - kThird), std::fabs(cy - kTwoThirds)));
  float point = dist(cx, cy, kThird, kThird);
  point = fmin(point, dist(cx, cy, kTwoThirds, kThird));
  point = fmin(point, dist(cx, cy, kThird, kTwoThirds));
  point = fmin(point, dist(cx, cy, kTwoThirds, kTwoThirds));
  const float centre_distance = dist(cx, cy, 0.5f, 0.5f);
  // Each distance is divided by its own tolerance and then fed to a bell curve: 1 on the spot,
  // about 0.37 at one tolerance away. Lying on a thirds line alone is worth up to 0.8, a crossing
  // point 1 and the exact centre 0.85.
  const float line_term = line / 0.05f, point_term = point / 0.12f, centre_term = centre_distance / 0.08f;
  const float thirds = fmax(0.8f * std::exp(-(line_term * line_term)), std::exp(-(point_term * point_term)));
  const float e = std::exp(-(centre_term * centre_term));
  const float centre = 0.85f * e;
  const float p = fmax(centre, thirds);
  Placement out;
  // Between the limits no note is given. The centre test uses e before the 0.85 factor, so it
  // holds within about 0.057 of the middle.
  if (thirds >= centre && thirds > 0.6f) {
    out.note = Note::Thirds;
  } else if (e > 0.6f) {
    out.note = Note::Centred;
  } else if (p < 0.25f) {
    out.note = Note::Unplaced;
  }
  // At (0.5, 0.5) p is 0.85, giving 90.25 and Centred; at (1/3, 0.5) the line gives 0.8, so 87 and
  // Thirds.
  out.value = p * 65.0f + 35.0f;
  return out;
}

namespace {

// The plane reduced by whole blocks until it is at most 768 wide.
Plane reduce_for_horizon(const Plane& plane) {
  if (plane.width <= 768) return plane;
  // The added 1 keeps the result under 768 even for exact multiples: 1536 gives f = 3 and a width
  // of 512, 1000 gives f = 2 and 500.
  const std::size_t f = plane.width / 768 + 1;
  const std::size_t w = std::max<std::size_t>(plane.width / f, 1);
  const std::size_t h = std::max<std::size_t>(plane.height / f, 1);
  const float area = static_cast<float>(f * f);
  Plane out(w, h, Plane::Uninitialised{});
  // Whole blocks never pass the right edge (w = ⌊width / f⌋); only a plane
  // lower than one block repeats its last row.
  std::vector<const float*> rows(f);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t by = 0; by < f; ++by) rows[by] = plane.row(std::min(y * f + by, plane.height - 1));
    for (std::size_t x = 0; x < w; ++x) {
      float acc = 0.0f;
      for (std::size_t by = 0; by < f; ++by) {
        const float* src = rows[by] + x * f;
        for (std::size_t bx = 0; bx < f; ++bx) acc += src[bx];
      }
      out.at(x, y) = acc / area;
    }
  }
  return out;
}

struct Horizon {
  std::optional<float> tilt;
};

Horizon find_horizon(const Plane& luma) {
  const auto gradients = detail::horizon_gradients(reduce_for_horizon(luma));
  const std::size_t n = gradients.magnitude.size();
  // The threshold follows the picture, at the 97% quantile of the magnitudes, but never drops
  // below 40, so faint gradients in a flat picture cast no vote.
  float threshold = 40.0f;
  if (n > 0) {
    threshold = fmax(numeric::select_total(gradients.magnitude, numeric::quantile_index_f32(0.97f, n)), 40.0f);
  }
  return Horizon{detail::horizon_walk(gradients, threshold)};
}

}  // namespace

CompositionReport analyze(const RgbView& picture, const Plane& plane, const sharpness::SharpnessAnalysis& sharp) {
  CompositionReport report;
  // Without a grid, or under 16 pixels wide, the default report goes back: placement and score 50,
  // no subject and no notes.
  if (sharp.cols == 0 || sharp.rows == 0 || picture.width < 16) return report;
  const std::size_t cols = sharp.cols, rows = sharp.rows;

  const std::vector<float> s = saliency(picture, sharp);
  float total = 0.0f;
  for (float v : s) total += v;
  const float total_guarded = fmax(total, 0.000001f);
  const float p75 = numeric::select_total(s, numeric::quantile_index_f32(0.75f, s.size()));

  float weight = 0.0f, wx = 0.0f, wy = 0.0f;
  for (std::size_t t = 0; t < s.size(); ++t) {
    // Only the top quarter or so of the tiles count. The test against zero matters when p75 is
    // itself 0, since otherwise blank tiles would pass; if none passes, subject stays empty and
    // placement stays 50.
    if (!(s[t] >= p75 && s[t] > 0.0f)) continue;
    const float w = s[t] * s[t];
    // Tile centres are used as fractions of the frame: in a grid of 4 columns, column 1 lies at
    // 1.5 / 4 = 0.375.
    const float x = (static_cast<float>(t % cols) + 0.5f) / static_cast<float>(cols);
    const float y = (static_cast<float>(t / cols) + 0.5f) / static_cast<float>(rows);
    weight += w;
    wx += w * x;
    wy += w * y;
  }
  if (weight > 0.0f) {
    report.subject = std::pair{wx / weight, wy / weight};
    const Placement placed = placement(report.subject->first, report.subject->second);
    report.placement = placed.value;
    if (placed.note) report.notes.push_back(*placed.note);
  }

  std::vector<float> values;
  for (const auto& tile : sharp.tiles) {
    if (tile) values.push_back(*tile);
  }
  // With no tile values q equals the subject sharpness, so the second term of the isolation
  // becomes zero.
  const float q =
      values.empty() ? sharp.subject : numeric::select_total(values, numeric::quantile_index_f32(0.25f, values.size()));
  // Few informative tiles and a subject sharper than the lower quartile both raise the value. With
  // informative 0.25, subject 0.8 and q 0.45 it is 0.4 × 0.75 + 0.6 × 1 = 0.9.
  report.isolation =
      clamp(0.4f * clamp(1.0f - sharp.informative, 0.0f, 1.0f) + 0.6f * clamp((sharp.subject - q) / 0.35f, 0.0f, 1.0f),
            0.0f, 1.0f);
  if (report.isolation > 0.65f) report.notes.push_back(Note::Separated);

  float edge = 0.0f;
  for (std::size_t t = 0; t < s.size(); ++t) {
    const std::size_t tx = t % cols, ty = t / cols;
    if (tx == 0 || ty == 0 || tx + 1 == cols || ty + 1 == rows) edge += s[t];
  }
  report.edge_weight = edge / total_guarded;
  // This is the edge weight an evenly salient picture would have: a grid of 8 × 6 has 24 border
  // tiles of 48, so 0.5. The note then needs more than 0.8, and an edge weight of 0.9 costs 0.2 ×
  // 60 = 12 points, leaving 88 × 0.15 = 13.2.
  const float border_share = static_cast<float>(2 * (rows + cols) - 4) / static_cast<float>(cols * rows);
  float edge_part = 100.0f * 0.15f;
  if (report.edge_weight > 1.6f * border_share) {
    report.notes.push_back(Note::EdgeWeight);
    edge_part = (100.0f - fmin(fmax((report.edge_weight / border_share - 1.6f) * 60.0f, 0.0f), 45.0f)) * 0.15f;
  }

  report.horizon_tilt = find_horizon(plane).tilt;
  // A missing horizon or a tilt under 0.7 degrees keeps the full 20. Beyond that each degree costs
  // 14 points of 100, up to 40: a tilt of 1.7 gives 86 × 0.2 = 17.2, and the part never falls
  // below 12.
  float tilt_part = 20.0f;
  if (report.horizon_tilt && std::fabs(*report.horizon_tilt) >= 0.7f) {
    report.notes.push_back(Note::Tilted);
    tilt_part = (100.0f - fmin(fmax((std::fabs(*report.horizon_tilt) - 0.7f) * 14.0f, 0.0f), 40.0f)) * 0.2f;
  }

  // The weights 0.2, 0.45, 0.15 and 0.2 add up to 1; the last two are already inside edge_part and
  // tilt_part. Isolation is scaled from 0..1 to 0..100 first.
  report.score =
      clamp(0.2f * report.isolation * 100.0f + 0.45f * report.placement + edge_part + tilt_part, 0.0f, 100.0f);
  return report;
}

namespace detail {

HorizonGradients horizon_gradients(const Plane& reduced) {
  // Smoothing twice before the derivative damps pixel noise, which would otherwise scatter the
  // gradient angles.
  const Plane smooth = reduced.blur3().blur3();
  auto [gx, gy] = smooth.sobel();
  HorizonGradients out{std::move(gx), std::move(gy), std::vector<float>(smooth.data.size()), reduced.width};
  for (std::size_t i = 0; i < out.magnitude.size(); ++i) {
    // gx and gy have been moved into out, so the magnitudes must read them from there.
    out.magnitude[i] = std::sqrt(out.gy.data[i] * out.gy.data[i] + out.gx.data[i] * out.gx.data[i]);
  }
  return out;
}

std::optional<float> horizon_walk(const HorizonGradients& g, float threshold) {
  std::array<float, 80> bins{};
  float total = 0.0f;
  for (std::size_t i = 0; i < g.magnitude.size(); ++i) {
    const float m = g.magnitude[i];
    if (!(m >= threshold)) continue;
    // Folding into 0..180 makes dark-over-light and light-over-dark edges vote alike. A level edge
    // has a vertical gradient, at 90 or −90 degrees, and both end as o = 0.
    float a = std::fmod(std::atan2(g.gy.data[i], g.gx.data[i]) * 57.29578f, 180.0f);
    if (a < 0.0f) a += 180.0f;
    const float o = a - 90.0f;
    if (!(std::fabs(o) <= 10.0f)) continue;
    // The range of ±10 degrees is split into 80 bins of 0.25 degrees: o = 2.5 goes to bin 50, and
    // o = 10 would give 80, so it is capped at 79.
    const float position = fmin((o + 10.0f) / 20.0f * 80.0f, 79.0f);
    const auto bin = position > 0.0f ? static_cast<std::size_t>(position) : 0;
    bins[bin] += m;
    total += m;
  }
  if (!(total > 0.0f)) return std::nullopt;
  std::size_t peak = 0;
  for (std::size_t i = 1; i < bins.size(); ++i) {
    // On a tie the later bin wins.
    if (bins[i] >= bins[peak]) peak = i;
  }
  float h = 0.0f, c = 0.0f;
  // The neighbours join in so that a peak spread over adjacent bins is averaged, which gives an
  // angle finer than one bin.
  for (std::size_t i = peak == 0 ? 0 : peak - 1; i <= std::min<std::size_t>(peak + 1, 79); ++i) {
    h += bins[i];
    c += (static_cast<float>(i) + 0.5f) * bins[i];
  }
  // Two conditions reject weak evidence: the peak bin alone must hold 22% of the votes, and the
  // three bins together must match an edge of threshold strength along 35% of the width. At
  // threshold 40 and width 500 that is 7000.
  if (!(bins[peak] / total >= 0.22f && h >= 0.35f * threshold * static_cast<float>(g.width))) return std::nullopt;
  // Maps the mean bin position back to degrees: votes in bin 50 alone give 50.5 / 80 × 20 − 10 =
  // 2.625, the middle of that bin.
  return (c / h) / 80.0f * 20.0f - 10.0f;
}

}  // namespace detail

}  // namespace composition
}  // namespace bfx_core::analysis
