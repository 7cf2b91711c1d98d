/*
 * Reads catalog rows for a list of photo ids and turns each into a record of sizes, marks, scores,
 * faces and subject, placed in the picture as its edit renders it. `infos` removes repeated ids,
 * queries them in chunks and gives each row to `row_info`, which parses the JSON columns, settles
 * the full size through `full_size_of` and lets `map_into` carry faces and subject through the
 * crop. That order matters: the mapping needs the parsed points and the full size. `infos_by_id`
 * runs the same reading and only keys the result by id.
 */
#include "core/posts/facts.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/json_cursor.hpp"

namespace bfx_core::posts::facts {
namespace {

// The technical flags that keep a group's best shot from counting as best:
// severe blur, focus missed, underexposed, overexposed and eyes closed.
constexpr int kBadFlags = 157;
// The score from which a photo outside any group counts as best; within a group the role and flags
// decide instead.
constexpr int kStrongScore = 75;

// The text stops inside an open `IN (`, which `select_sql` fills and closes. Its columns after the
// id must stay in the order `row_info` reads them. A group's best counts when the user chose it or
// when none of the bits in 157 (128 + 16 + 8 + 4 + 1) is set. The last column is false only while
// a photo with status ok, a pending or done thumbnail and an analysis that has not failed still
// has a stage pending, so a failed analysis counts as analysed.
const std::string& select_head() {
  static const std::string head = db::stage_sql(
      "SELECT p.id, p.path, p.extension, p.width, p.height, p.thumb_rev, p.capture_time, p.ai_state, "
      "COALESCE(s.decision, 0), COALESCE(s.rating, 0), COALESCE(s.favorite, 0), a.score, a.measurements_json, "
      "a.faces_json, gm.group_id, "
      "((gm.role = 'best' AND (g.user_best_photo_id = gm.photo_id OR COALESCE(a.technical_flags, 0) & " +
      std::to_string(kBadFlags) +
      " = 0))\n       OR (gm.photo_id IS NULL AND a.score >= " + std::to_string(kStrongScore) +
      ")), pe.settings, pe.width, pe.height, t.width, t.height, "
      "NOT (p.status = 'ok' AND p.thumb_state IN ({pending}, {done}) AND p.analysis_state != {failed} AND "
      "NOT (p.analysis_state != {pending} AND p.ai_state != {pending})) "
      "FROM photos p LEFT JOIN selections s ON s.photo_id = p.id LEFT JOIN photo_analysis a ON a.photo_id = p.id "
      "LEFT JOIN group_members gm ON gm.photo_id = p.id LEFT JOIN similarity_groups g ON g.id = gm.group_id "
      "LEFT JOIN photo_edits pe ON pe.photo_id = p.id "
      "LEFT JOIN thumbnails t ON t.photo_id = p.id AND t.kind = 'preview' WHERE p.project_id = ? AND p.id IN (");
  return head;
}

// The widths of the id lists the statements are made for: powers of two up
// to a full chunk.
std::size_t statement_width(std::size_t count) {
  // 130 ids take a width of 256, while 300 would take 512 and are cut to the chunk of 500. This
  // keeps the distinct statements to ten: 1, 2, 4 and so on to 256, then 500.
  std::size_t width = 1;
  while (width < count) width *= 2;
  return std::min(width, kFactsChunk);
}

std::string select_sql(std::size_t width) {
  std::string sql = select_head();
  sql.reserve(sql.size() + 2 * width + 1);
  for (std::size_t i = 0; i < width; ++i) sql += i ? ",?" : "?";
  sql += ')';
  return sql;
}

// Codes 3 and 4 both read as a pick; any code not named here, 0 included, is unset.
const char* decision_word(std::int64_t code) {
  if (code == 1) return "reject";
  if (code == 3 || code == 4) return "pick";
  return "unset";
}

std::uint32_t round_side(double v) {
  const double r = std::round(v);
  // Written as a negation so that NaN gives 1 as well. A side of 0.4 rounds to 0 and also becomes
  // 1, so no side is ever empty.
  if (!(r >= 1)) return 1;
  // The cap comes before the cast, because converting a double beyond the 32-bit range is
  // undefined.
  if (r > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

std::optional<Size> size_of(std::optional<std::int64_t> w, std::optional<std::int64_t> h) {
  if (!w || !h) return std::nullopt;
  const std::int64_t width = *w, height = *h;
  // Zero and negative sides count as no size at all, which keeps the divisions by width and height
  // in `full_size_of` away from zero.
  if (width <= 0 || height <= 0 || width > 4294967295 || height > 4294967295) return std::nullopt;
  return Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// The crop is not looked at here; `row_info` judges it separately.
bool neutral(const develop::Develop& d) {
  const std::array<float, 14> first = {d.temperature, d.tint,     d.exposure,   d.contrast,       d.highlights,
                                       d.shadows,     d.whites,   d.blacks,     d.texture,        d.clarity,
                                       d.dehaze,      d.vibrance, d.saturation, d.vignette_amount};
  for (const float v : first) {
    // The negation makes a NaN slider count as an edit.
    if (!(std::fabs(v) < 0.0001f)) return false;
  }
  if (!(d.grain_amount < 0.0001f)) return false;
  return !d.lut || d.lut->amount < 0.0001f;
}

// Both JSON columns are read straight from their text, without building a
// value: they come once per photo and thousands of photos per request.
// A value that is not a number fails the read: `number` refuses it.
double number_of(json::TextCursor& c) {
  const json::Number n = c.number();
  if (n.kind == json::Kind::Integer) return static_cast<double>(n.i);
  if (n.kind == json::Kind::Unsigned) return static_cast<double>(n.u);
  return n.d;
}

// The boxes are gathered in one reused buffer per thread and the kept ones
// copied out once, so a photo costs one allocation for its faces.
std::vector<std::array<float, 4>> read_faces(std::string_view text) {
  thread_local std::vector<std::array<float, 4>> gathered;
  // The buffer still holds the boxes of the last photo read on this thread.
  gathered.clear();
  auto read = json::read_with([&] {
    std::vector<std::array<float, 4>>& out = gathered;
    json::TextCursor c(text);
    if (c.peek() != json::Kind::Array) c.fail("not a list");
    c.array([&](std::size_t, json::TextCursor& face) {
      if (face.peek() != json::Kind::Object) face.fail("not a face");
      bool has_box = false;
      std::array<float, 4> b{};
      face.object([&](std::string_view key, json::TextCursor& value) {
        if (key != "bbox") return;
        if (has_box) value.fail("duplicate field `bbox`");
        has_box = true;
        if (value.peek() != json::Kind::Array) value.fail("not a box");
        std::size_t count = 0;
        value.array([&](std::size_t i, json::TextCursor& v) {
          const double d = number_of(v);
          // Further numbers are counted but not stored, so a longer list cannot write past the
          // four places and is refused by its count below.
          if (i < 4) b[i] = static_cast<float>(d);
          ++count;
        });
        if (count != 4) value.fail("not four numbers");
      });
      if (!has_box) face.fail("missing field `bbox`");
      out.push_back(b);
    });
    c.finish();
    return true;
  });
  // The buffer may hold boxes read before the fault. They are not used: one malformed face leaves
  // the photo with no faces.
  if (!read) return {};
  std::vector<std::array<float, 4>>& out = gathered;
  // The corner may lie outside the photo, even at a negative place, but the width and height must
  // be positive.
  std::erase_if(out, [](const auto& b) {
    return !(std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && b[2] > 0 && std::isfinite(b[3]) &&
             b[3] > 0);
  });
  // Faces under 40% of the tallest one's height are dropped. With heights 0.30, 0.13 and 0.10 the
  // limit is 0.12, and the first two stay. Boxes that are not finite must be gone by now, since
  // one infinite height would drop all finite ones.
  float tallest = 0;
  for (const auto& b : out) tallest = std::max(tallest, b[3]);
  std::erase_if(out, [&](const auto& b) { return b[3] < 0.4f * tallest; });
  // Copied rather than moved, so the buffer keeps its memory for the next photo.
  return {out.begin(), out.end()};
}

void read_measurements(std::string_view text, PostPhotoFacts& f) {
  // Both values are gathered here and reach the record only once the whole text has parsed, so a
  // fault near the end cannot leave half a reading in it.
  std::optional<std::array<float, 2>> subject;
  std::optional<float> aesthetic;
  auto read = json::read_with([&] {
    json::TextCursor c(text);
    if (c.peek() != json::Kind::Object) c.fail("not an object");
    bool component_seen = false;
    c.object([&](std::string_view key, json::TextCursor& value) {
      // A known key holding another kind of value is ignored, not refused as in `read_faces`, so
      // an odd composition does not cost the photo its aesthetic score.
      if (key == "composition" && value.peek() == json::Kind::Object) {
        value.object([&](std::string_view inner, json::TextCursor& v) {
          if (inner != "subject" || v.peek() != json::Kind::Array) return;
          std::array<double, 2> point{};
          std::size_t count = 0;
          bool numbers = true;
          v.array([&](std::size_t i, json::TextCursor& e) {
            const json::Kind k = e.peek();
            if (k != json::Kind::Integer && k != json::Kind::Unsigned && k != json::Kind::Float) {
              numbers = false;
              return;
            }
            const double d = number_of(e);
            if (i < 2) point[i] = d;
            ++count;
          });
          // [0.4, 0.6] is taken; [0.4, 0.6, 0.1] fails on its count and [0.4, null] on its kind. A
          // bad point also clears one read earlier, so the last `subject` decides.
          if (numbers && count == 2) {
            subject = std::array<float, 2>{static_cast<float>(point[0]), static_cast<float>(point[1])};
          } else {
            subject.reset();
          }
        });
      } else if (key == "components" && value.peek() == json::Kind::Array) {
        value.array([&](std::size_t, json::TextCursor& item) {
          // The first aesthetic component decides, even if it carries no usable score; later ones
          // are not looked at.
          if (component_seen || item.peek() != json::Kind::Object) return;
          bool is_aesthetic = false;
          std::optional<float> score;
          item.object([&](std::string_view k, json::TextCursor& v) {
            const json::Kind kind = v.peek();
            if (k == "component" && kind == json::Kind::String) {
              std::string scratch;
              is_aesthetic = v.string_view(scratch) == "aesthetic";
            } else if (k == "score" &&
                       (kind == json::Kind::Integer || kind == json::Kind::Unsigned || kind == json::Kind::Float)) {
              score = static_cast<float>(number_of(v));
            }
          });
          // Judged only after the whole object, since `score` may come before `component`.
          if (!is_aesthetic) return;
          component_seen = true;
          aesthetic = score;
        });
      }
    });
    c.finish();
    return true;
  });
  if (!read) return;
  f.subject = subject;
  f.aesthetic = aesthetic;
}

// Faces and the subject carried from photo fractions into the rendered
// picture (full size W × H, cut by the crop).
void map_into(PostPhotoFacts& f, Size full, const develop::Crop& crop) {
  const double W = full.width, H = full.height;
  // The crop's centre and sides go to pixels before turning. Rotating the fractions themselves
  // would skew the result in any picture that is not square.
  const double cx = crop.cx * W, cy = crop.cy * H, cw = crop.w * W, ch = crop.h * H;
  const double t = crop.angle * std::numbers::pi / 180.0;
  const double cs = std::cos(t), sn = std::sin(t);
  const auto map = [&](double px, double py) {
    // For a 6000 × 4000 picture with a centred crop of half each side and no angle, (0.6, 0.5)
    // lies 600 px right of the centre: (600 + 1500) / 3000 = 0.7 across, and 0.5 down.
    const double dx = px * W - cx, dy = py * H - cy;
    return std::pair{(dx * cs - dy * sn + cw / 2) / cw, (dx * sn + dy * cs + ch / 2) / ch};
  };
  const auto inside = [](double v) { return v >= 0 && v <= 1; };
  // Kept boxes are written over the list from its front.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < f.faces.size(); ++i) {
    // Taken as a copy, because the writes to the front of the list may land on this very element.
    const std::array<float, 4> b = f.faces[i];
    // The centre decides whether a face stays: one cut by the edge is kept while its middle is
    // inside.
    const auto [mx, my] = map(b[0] + b[2] / 2.0, b[1] + b[3] / 2.0);
    if (!inside(mx) || !inside(my)) continue;
    // The bounds start inside out, so the first corner, clamped to 0 to 1, sets all of them. After
    // the four corners they hold the upright box around the turned one.
    double x0 = 1, y0 = 1, x1 = 0, y1 = 0;
    for (const auto& [px, py] : {std::pair<double, double>{b[0], b[1]},
                                 {b[0] + b[2], b[1]},
                                 {b[0], b[1] + b[3]},
                                 {b[0] + b[2], b[1] + b[3]}}) {
      const auto [qx, qy] = map(px, py);
      x0 = std::min(x0, std::clamp(qx, 0.0, 1.0));
      y0 = std::min(y0, std::clamp(qy, 0.0, 1.0));
      x1 = std::max(x1, std::clamp(qx, 0.0, 1.0));
      y1 = std::max(y1, std::clamp(qy, 0.0, 1.0));
    }
    // Clamping can leave a box with no width or height, which would be no use as a face.
    if (!(x1 > x0) || !(y1 > y0)) continue;
    f.faces[kept++] = {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0),
                       static_cast<float>(y1 - y0)};
  }
  f.faces.resize(kept);
  if (f.subject) {
    const auto [sx, sy] = (*f.subject);
    if (!std::isfinite(sx) || !std::isfinite(sy)) {
      f.subject.reset();
    } else {
      const auto [mx, my] = map(sx, sy);
      if (inside(mx) && inside(my)) {
        f.subject = std::array<float, 2>{static_cast<float>(mx), static_cast<float>(my)};
      } else {
        f.subject.reset();
      }
    }
  }
}

// Fills `info`, fresh, from the rest of the row after the photo's id. The
// two analysis texts are read without a copy: they are parsed at once.
void row_info(db::RowReader& r, std::int64_t id, PhotoInfo& info) {
  PostPhotoFacts& f = info.facts;
  info.id = f.id = id;
  std::optional<std::int64_t> width, height, ai_state, edit_width, edit_height, preview_width, preview_height;
  std::int64_t decision = 0;
  std::optional<double> score;
  std::optional<std::string_view> measurements, faces;
  std::optional<bool> best;
  std::optional<std::string> settings;
  bool analysed = false;
  // The id has already been taken from the row, so this starts at `p.path`; the targets must match
  // the select list one for one.
  r.into(info.path, info.extension, width, height, f.thumb_rev, f.captured_at, ai_state, decision, f.rating, f.favorite,
         score, measurements, faces, f.group, best, settings, edit_width, edit_height, preview_width, preview_height,
         analysed);
  if (!r.ok()) return;
  info.stored_size = size_of(width, height);
  // Faces are used only when this stage is done. A null state compares unequal and so counts as
  // not done.
  const bool ai_done = ai_state == db::stored_code(db::StageState::Done);
  f.decision = decision_word(decision);
  if (score) f.score = static_cast<float>(*score);
  if (measurements) read_measurements(*measurements, f);
  if (ai_done && faces) f.faces = read_faces(*faces);
  f.best = best.value_or(false);
  std::optional<develop::Crop> crop;
  if (settings) {
    // Settings that cannot be read are treated as no edit at all.
    if (auto d = develop::Develop::from_json_text(*settings)) {
      develop::Develop kept = d->sanitized();
      const bool identity = !kept.crop || kept.crop->is_identity();
      // The settings are kept if they change anything, so a crop with every slider at zero still
      // sets `develop`.
      if (!(neutral(kept) && identity)) info.develop = kept;
      if (!identity) crop = kept.crop;
    }
  }
  const std::optional<Size> edit_size = size_of(edit_width, edit_height);
  const std::optional<Size> preview = size_of(preview_width, preview_height);
  f.analysed = analysed;
  const auto full = full_size_of(info.stored_size, preview);
  if (full) info.full_size = full->first;
  if (full && crop) {
    // The size saved with the edit is used only when the stored size held. If the picture was laid
    // out again from its preview, the size is worked out from the crop's shares: 6000 × 4000 cut
    // to 0.5 × 0.8 gives 3000 × 3200.
    if (edit_size && !full->second) {
      f.width = edit_size->width;
      f.height = edit_size->height;
    } else {
      f.width = round_side(full->first.width * static_cast<double>(crop->w));
      f.height = round_side(full->first.height * static_cast<double>(crop->h));
    }
  } else if (full) {
    f.width = full->first.width;
    f.height = full->first.height;
  }
  if (full) {
    // Photos without a crop take the same path with a default one, so boxes reaching over the
    // picture's edge are cut there too.
    map_into(f, full->first, crop.value_or(develop::Crop{}));
  } else if (crop) {
    // Without a full size the points cannot be carried into the cropped picture, and left as they
    // are they would refer to the uncropped one.
    f.faces.clear();
    f.subject.reset();
  }
}

}  // namespace

std::optional<std::pair<Size, bool>> full_size_of(std::optional<Size> stored, std::optional<Size> preview) {
  if (stored && preview) {
    const double stored_ratio = static_cast<double>(stored->width) / stored->height;
    const double preview_ratio = static_cast<double>(preview->width) / preview->height;
    // The 1.5% allowance takes up the rounding of a small preview: 6000 × 4000 against 1600 × 1067
    // differs by about 0.03%, and the stored size stands.
    if (std::fabs(stored_ratio / preview_ratio - 1) <= 0.015) return std::pair{*stored, false};
    // The shapes disagree, so the preview's shape is scaled to the stored longer side. Stored 6000
    // × 4000 with a preview of 1067 × 1600 gives 4001 × 6000.
    const std::uint32_t longer = std::max(stored->width, stored->height);
    if (preview->width >= preview->height) {
      return std::pair{Size{longer, round_side(static_cast<double>(longer) * preview->height / preview->width)}, true};
    }
    return std::pair{Size{round_side(static_cast<double>(longer) * preview->width / preview->height), longer}, true};
  }
  if (stored) return std::pair{*stored, false};
  // With no stored size the preview's own pixels stand in for the full size, without the mark for
  // a new layout.
  if (preview) return std::pair{*preview, false};
  return std::nullopt;
}

json::Json PostPhotoFacts::to_json() const { return json_table().write(*this); }

Result<std::vector<PhotoInfo>> infos(db::Connection& c, std::int64_t project_id,
                                     const std::vector<std::int64_t>& photo_ids) {
  // The distinct ids, each with its place in the answer, so rows land there
  // directly; places no row filled are dropped at the end.
  std::vector<std::int64_t> ids;
  std::unordered_map<std::int64_t, std::size_t> place;
  place.reserve(photo_ids.size());
  for (const std::int64_t id : photo_ids) {
    // A repeated id fails to enter the map and is skipped: 7, 3, 7 gives the list 7, 3 with places
    // 0 and 1.
    if (place.emplace(id, ids.size()).second) ids.push_back(id);
  }
  std::vector<PhotoInfo> out(ids.size());
  std::vector<bool> filled(ids.size());
  for (std::size_t start = 0; start < ids.size(); start += kFactsChunk) {
    const std::size_t count = std::min(kFactsChunk, ids.size() - start);
    // The list is padded with its last id to one of a few widths, so a handful
    // of cached statements serve every request (an id twice in the list
    // still matches its row once).
    const std::size_t width = statement_width(count);
    auto stmt = c.prepare_cached(select_sql(width));
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, project_id);
    for (std::size_t i = 0; i < width; ++i) {
      // Parameter 1 is the project, so ids start at 2. Three ids in a width of four bind offsets
      // 0, 1, 2, 2.
      stmt->bind(static_cast<int>(i + 2), ids[start + std::min(i, count - 1)]);
    }
    auto walked = db::for_each(*stmt, [&](db::RowReader& r) {
      const auto id = r.next<std::int64_t>();
      const auto at = place.find(id);
      if (!r.ok() || at == place.end()) return;
      // A photo met on a second row takes that row, as a fresh record.
      if (filled[at->second]) out[at->second] = PhotoInfo{};
      filled[at->second] = true;
      row_info(r, id, out[at->second]);
    });
    if (!walked) return fail(walked.error());
  }
  // Ids with no row in this project are left out without an error, and the others close up in
  // request order. An empty request runs no statement and returns an empty list.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!filled[i]) continue;
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  out.resize(kept);
  return out;
}

Result<std::map<std::int64_t, PhotoInfo>> infos_by_id(db::Connection& c, std::int64_t project_id,
                                                      const std::vector<std::int64_t>& photo_ids) {
  auto list = infos(c, project_id, photo_ids);
  if (!list) return fail(list.error());
  std::map<std::int64_t, PhotoInfo> out;
  for (PhotoInfo& info : *list) {
    // The key is copied out before the record is moved into the map, which is ordered by id and so
    // drops the request's order.
    const std::int64_t id = info.id;
    out.emplace(id, std::move(info));
  }
  return out;
}

}  // namespace bfx_core::posts::facts
