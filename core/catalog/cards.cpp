#include "core/catalog/cards.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/catalog/query.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"

namespace bfx_core::catalog::photos {

using json::Json;

const std::string_view CARD_COLUMNS =
    "p.id, p.file_name, p.format, COALESCE(pe.width, p.width), COALESCE(pe.height, p.height), p.status, "
    "p.error_message, p.thumb_state, p.thumb_rev, p.capture_time,\n"
    "  s.decision, s.rating, s.favorite, s.color_label, a.score, COALESCE(a.technical_flags, 0),\n"
    "  gm.group_id, g.label, g.kind, gm.role, (SELECT count(*) FROM group_members x WHERE x.group_id = gm.group_id), "
    "COALESCE(g.user_best_photo_id, g.best_photo_id),\n"
    "  p.file_size, m.camera_model, m.lens_model, m.iso, m.aperture, m.exposure_time, m.focal_length, p.error_code,\n"
    "  pe.photo_id IS NOT NULL, pe.width IS NOT NULL, p.width, p.height,\n"
    "  vm.duration_ms, COALESCE(vm.scrub_frames, 0), vm.fps, vm.codec, vm.bit_depth, vm.chroma, vm.timecode,\n"
    "  vm.profile, vm.lut_id, vm.detected_profile, vm.detected_gamut, vm.transfer, vl.profile, vl.lut_id,\n"
    "  (vm.mark_in_ms IS NOT NULL OR vm.mark_out_ms IS NOT NULL),\n"
    // Faces whose eyes are half closed have no flag (only closed eyes cut the
    // score); the grid marks them. Stored faces that do not read mark nothing.
    "  CASE WHEN json_valid(a.faces_json) THEN EXISTS (SELECT 1 FROM json_each(a.faces_json) f "
    "WHERE json_extract(f.value, '$.eyes.state') = 'partial') ELSE 0 END";

namespace {
// The library join, then the look remembered for a clip's camera body
// (make, model and serial joined by "|"), joined for clips only.
const std::string kCardFrom = std::string(kLibraryJoin) +
                              " LEFT JOIN video_camera_looks vl ON vm.photo_id IS NOT NULL AND vl.camera = "
                              "COALESCE(m.camera_make, '') || '|' || COALESCE(m.camera_model, '') || '|' || "
                              "COALESCE(m.camera_serial, '')";

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(nullptr); }

std::optional<video::LogProfile> profile_of(const std::optional<std::string>& text) {
  return text ? video::parse_profile(*text) : std::nullopt;
}

std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}
}  // namespace

const std::string_view CARD_FROM = kCardFrom;

Json GroupBadge::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["label"] = label;
  j["kind"] = kind;
  j["role"] = role;
  j["size"] = size;
  j["isBest"] = is_best;
  return j;
}

Json PhotoCard::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["fileName"] = file_name;
  j["format"] = format;
  j["width"] = opt(width);
  j["height"] = opt(height);
  j["status"] = status;
  j["errorMessage"] = opt(error_message);
  j["thumbState"] = std::string(stage_state_word(thumb_state));
  j["thumbRev"] = thumb_rev;
  j["captureTime"] = opt(capture_time);
  j["decision"] = decision.to_json();
  j["rating"] = rating;
  j["favorite"] = favorite;
  j["colorLabel"] = opt(color_label);
  j["score"] = opt(score);
  j["technicalFlags"] = technical_flags;
  j["eyesPartial"] = eyes_partial;
  j["group"] = group ? group->to_json() : Json(nullptr);
  j["fileSize"] = file_size;
  j["camera"] = opt(camera);
  j["lens"] = opt(lens);
  j["iso"] = opt(iso);
  j["aperture"] = opt(aperture);
  j["exposureTime"] = opt(exposure_time);
  j["focalLength"] = opt(focal_length);
  j["edited"] = edited;
  j["cropped"] = cropped;
  j["originalWidth"] = opt(original_width);
  j["originalHeight"] = opt(original_height);
  j["durationMs"] = opt(duration_ms);
  j["scrubFrames"] = scrub_frames;
  j["fps"] = opt(fps);
  j["codecName"] = opt(codec_name);
  j["timecode"] = opt(timecode);
  j["lookProfile"] = look_profile ? Json(std::string(video::profile_name(*look_profile))) : Json(nullptr);
  j["lookLut"] = look_lut;
  j["marked"] = marked;
  return j;
}

Result<PhotoCard> card_from_row(const db::Statement& row, const video::LutLookup& luts) {
  db::RowReader r(row);
  PhotoCard card;
  card.id = r.i64(0);
  card.duration_ms = r.opt_i64(34);
  if (card.duration_ms) {
    video::LookInputs in;
    in.clip_profile = profile_of(r.opt_text(41));
    in.camera_profile = profile_of(r.opt_text(46));
    in.detected_profile = profile_of(r.opt_text(43));
    in.clip_lut = r.opt_text(42);
    in.camera_lut = r.opt_text(47);
    in.transfer = r.opt_text(45);
    if (auto gamut = r.opt_text(44)) in.detected_gamut = video::parse_gamut(*gamut);
    const video::VideoLook look = video::resolve_look(in, luts);
    card.look_profile = look.profile;
    card.look_lut = look.lut_id.has_value();
  }
  if (auto group_id = r.opt_i64(16)) {
    GroupBadge g;
    g.id = *group_id;
    g.label = r.i64(17);
    g.kind = r.text(18);
    g.role = r.text(19);
    g.size = r.i64(20);
    const auto best = r.opt_i64(21);
    g.is_best = best && *best == card.id;
    card.group = std::move(g);
  }
  card.error_message = error_text(r.opt_text(29), r.opt_text(6));
  card.thumb_state = stage_state_from_stored(r.i64(7));
  card.decision = Decision::from_stored(r.i64(10));
  {
    const auto codec = r.opt_text(37);
    const auto depth = r.opt_i64(38);
    const auto chroma = r.opt_text(39);
    std::optional<std::uint8_t> depth8;
    if (depth && *depth >= 0 && *depth <= 255) depth8 = static_cast<std::uint8_t>(*depth);
    card.codec_name = video::codec_name(codec, depth8, chroma);
  }
  card.marked = r.opt_boolean(48).value_or(false);
  card.eyes_partial = r.opt_boolean(49).value_or(false);
  card.file_name = r.text(1);
  card.format = r.text(2);
  card.width = r.opt_i64(3);
  card.height = r.opt_i64(4);
  card.status = r.text(5);
  card.thumb_rev = r.i64(8);
  card.capture_time = r.opt_i64(9);
  card.rating = r.i64(11);
  card.favorite = r.boolean(12);
  card.color_label = r.opt_text(13);
  card.score = r.opt_f64(14);
  card.technical_flags = r.i64(15);
  card.file_size = r.i64(22);
  card.camera = r.opt_text(23);
  card.lens = r.opt_text(24);
  card.iso = r.opt_i64(25);
  card.aperture = r.opt_f64(26);
  card.exposure_time = r.opt_f64(27);
  card.focal_length = r.opt_f64(28);
  card.edited = r.boolean(30);
  card.cropped = r.boolean(31);
  card.original_width = r.opt_i64(32);
  card.original_height = r.opt_i64(33);
  card.scrub_frames = r.i64(35);
  card.fps = r.opt_f64(36);
  card.timecode = r.opt_text(40);
  if (r.error()) return fail(*r.error());
  return card;
}

Result<std::vector<PhotoCard>> cards(db::Database& db, std::span<const std::int64_t> ids,
                                     const video::LutLookup& luts) {
  if (ids.empty()) return std::vector<PhotoCard>{};
  return db.read([&](db::Connection& c) -> Result<std::vector<PhotoCard>> {
    std::vector<PhotoCard> out;
    out.reserve(ids.size());
    for (std::size_t start = 0; start < ids.size(); start += kCardBatch) {
      const auto batch = ids.subspan(start, std::min(kCardBatch, ids.size() - start));
      std::string sql = fmt::format("SELECT {} {} WHERE p.id IN (", CARD_COLUMNS, CARD_FROM);
      for (std::size_t i = 0; i < batch.size(); ++i) sql += i ? ",?" : "?";
      sql += ")";
      // The text follows the batch size, so the statement is not cached.
      auto stmt = c.prepare(sql);
      if (!stmt) return fail(stmt.error());
      for (std::size_t i = 0; i < batch.size(); ++i) stmt->bind(static_cast<int>(i + 1), batch[i]);
      for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto card = card_from_row(*stmt, luts);
        if (!card) return fail(card.error());
        out.push_back(std::move(*card));
      }
    }
    return out;
  });
}

Result<std::vector<PhotoCard>> get_photo_cards(db::Database& db, std::span<const std::int64_t> ids,
                                               const video::LutLookup& luts) {
  if (ids.size() > kMaxCardsPerRequest) {
    return fail(CoreError::invalid_input(
        i18n::tr("request at most 2000 cards at a time", "minta paling banyak 2000 kartu sekaligus")));
  }
  return cards(db, ids, luts);
}

std::optional<std::string> error_text(const std::optional<std::string>& code,
                                      const std::optional<std::string>& message) {
  if (!message) return std::nullopt;
  if (i18n::effective() != i18n::Lang::Indonesian || !code) return message;
  const std::string& m = *message;
  if (*code == "io") return "Berkas tidak dapat dibaca: " + m;
  if (*code == "corrupt") return "Gambar tidak dapat dibaca: " + std::string(strip_prefix(m, "decode failed: "));
  if (*code == "not_found") return std::string("Berkas tidak ditemukan");
  if (*code == "permission_denied") return std::string("Akses ke berkas ditolak");
  if (*code == "unsupported") {
    if (m.find("HEIC/HEIF decoding is not available") != std::string::npos) {
      return std::string("Berkas HEIC/HEIF belum dapat dibuka di versi ini (dekoder HEVC sistem tidak disertakan)");
    }
    if (m.find("no embedded preview found and no RAW decoder") != std::string::npos) {
      return std::string("Tidak ada pratinjau tertanam, dan tidak ada dekoder RAW untuk berkas ini");
    }
    if (m == "macOS cannot decode this clip") return std::string("macOS tidak dapat mendekode klip ini");
    return "Format tidak didukung: " + std::string(strip_prefix(m, "unsupported format: "));
  }
  return message;
}

Result<std::int64_t> clip_count(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) {
    return c.query_row(
        "SELECT count(*) FROM photos WHERE project_id = ?1 AND format = 'video'",
        [](const db::Statement& s) { return s.column_i64(0); }, project_id);
  });
}

}  // namespace bfx_core::catalog::photos
