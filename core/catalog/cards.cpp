/*
 * Builds photo cards from one wide SELECT: CARD_COLUMNS and CARD_FROM make up the statement, and
 * read_card takes its columns strictly by position. cards runs that statement over batches of ids,
 * get_photo_cards puts a size limit in front of it, and card_from_row reads a single row the
 * caller holds. Stored codes and texts get their shown form while the row is read: failure
 * messages through error_text, and a clip's log profile and LUT through video::resolve_look.
 */
#include "core/catalog/cards.hpp"

#include <fmt/format.h>

#include <iterator>

#include "core/catalog/query.hpp"
#include "core/i18n.hpp"

namespace bfx_core::catalog::photos {

using json::Json;

// The order here is the order in which read_card reads, so a column added, moved or removed must
// change in both places. Width and height appear first as the edited size, falling back to the
// photo's own, and later as the photo's own size alone. A pe row marks the card as edited, a pe
// width marks it as cropped.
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

std::optional<video::LogProfile> profile_of(const std::optional<std::string>& text) {
  return text ? video::parse_profile(*text) : std::nullopt;
}

// The result points into text and must not outlive it; error_text copies it into a string at once.
std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}
}  // namespace

// Must stay below kCardFrom: globals of one file are initialised from top to bottom, and this view
// needs the finished string. Initialisers of globals in other files can't rely on it being set.
const std::string_view CARD_FROM = kCardFrom;

Json GroupBadge::to_json() const { return json_table().write(*this); }
Json PhotoCard::to_json() const { return json_table().write(*this); }

// Returns a card even when a column fails to read; the reader keeps the error, and card_from_row
// asks for it afterwards.
PhotoCard read_card(db::RowReader& r, const video::LutLookup& luts) {
  PhotoCard card;
  std::optional<std::string> message, code;
  std::int64_t thumb_state = 0, decision = 0;
  r.into(card.id, card.file_name, card.format, card.width, card.height, card.status, message, thumb_state,
         card.thumb_rev, card.capture_time);
  r.into(decision, card.rating, card.favorite, card.color_label, card.score, card.technical_flags);
  // The group's columns are NULL for a photo in no group.
  if (auto group_id = r.next<std::optional<std::int64_t>>()) {
    GroupBadge g;
    g.id = *group_id;
    std::optional<std::int64_t> best;
    r.into(g.label, g.kind, g.role, g.size, best);
    // The statement gives user_best_photo_id where it is set, else best_photo_id. With neither, no
    // card of the group is marked best.
    g.is_best = best && *best == card.id;
    card.group = std::move(g);
  } else {
    // Steps over label, kind, role, size and best photo, so that the next read starts at
    // file_size.
    r.skip(5);
  }
  r.into(card.file_size, card.camera, card.lens, card.iso, card.aperture, card.exposure_time, card.focal_length, code,
         card.edited, card.cropped, card.original_width, card.original_height);
  std::optional<std::string> codec, chroma, clip_profile, camera_profile, detected_profile, gamut;
  std::optional<std::int64_t> depth;
  video::LookInputs in;
  r.into(card.duration_ms, card.scrub_frames, card.fps, codec, depth, chroma, card.timecode, clip_profile, in.clip_lut,
         detected_profile, gamut, in.transfer, camera_profile, in.camera_lut);
  card.marked = r.next<std::optional<bool>>().value_or(false);
  card.eyes_partial = r.next<std::optional<bool>>().value_or(false);

  card.error_message = error_text(code, message);
  card.thumb_state = stage_state_from_stored(thumb_state);
  card.decision = Decision::from_stored(decision);
  std::optional<std::uint8_t> depth8;
  // A depth outside 0 to 255 is dropped, since the cast would wrap it: 266 would turn into 10.
  if (depth && *depth >= 0 && *depth <= 255) depth8 = static_cast<std::uint8_t>(*depth);
  card.codec_name = video::codec_name(codec, depth8, chroma);
  // A stored duration is what counts as a clip here; without one, look_profile stays empty and
  // look_lut false.
  if (card.duration_ms) {
    in.clip_profile = profile_of(clip_profile);
    in.camera_profile = profile_of(camera_profile);
    in.detected_profile = profile_of(detected_profile);
    if (gamut) in.detected_gamut = video::parse_gamut(*gamut);
    const video::VideoLook look = video::resolve_look(in, luts);
    card.look_profile = look.profile;
    card.look_lut = look.lut_id.has_value();
  }
  return card;
}

Result<PhotoCard> card_from_row(const db::Statement& row, const video::LutLookup& luts) {
  db::RowReader r(row);
  PhotoCard card = read_card(r, luts);
  if (r.error()) return fail(*r.error());
  return card;
}

// An id without a matching row yields no card, so the result can be shorter than the request. The
// statement has no ORDER BY, so callers that need an exact order must match cards by id. IN
// matches an id repeated within a batch once.
Result<std::vector<PhotoCard>> cards(db::Database& db, std::span<const std::int64_t> ids,
                                     const video::LutLookup& luts) {
  if (ids.empty()) return std::vector<PhotoCard>{};
  return db.read([&](db::Connection& c) -> Result<std::vector<PhotoCard>> {
    std::vector<PhotoCard> out;
    out.reserve(ids.size());
    // With kCardBatch at 500, 1200 ids run as batches of 500, 500 and 200.
    for (std::size_t start = 0; start < ids.size(); start += kCardBatch) {
      const auto batch = ids.subspan(start, std::min(kCardBatch, ids.size() - start));
      std::string sql = fmt::format("SELECT {} {} WHERE p.id IN (", CARD_COLUMNS, CARD_FROM);
      for (std::size_t i = 0; i < batch.size(); ++i) sql += i ? ",?" : "?";
      sql += ")";
      // The text follows the batch size, so the statement is not cached.
      auto stmt = c.prepare(sql);
      if (!stmt) return fail(stmt.error());
      for (std::size_t i = 0; i < batch.size(); ++i) stmt->bind(static_cast<int>(i + 1), batch[i]);
      auto batch_cards = db::read_rows(*stmt, [&](db::RowReader& r) { return read_card(r, luts); });
      if (!batch_cards) return fail(batch_cards.error());
      std::move(batch_cards->begin(), batch_cards->end(), std::back_inserter(out));
    }
    return out;
  });
}

Result<std::vector<PhotoCard>> get_photo_cards(db::Database& db, std::span<const std::int64_t> ids,
                                               const video::LutLookup& luts) {
  // Refused before the database is touched: 2000 ids pass, 2001 fail.
  if (ids.size() > kMaxCardsPerRequest) {
    return fail(CoreError::invalid_input(
        i18n::tr("request at most 2000 cards at a time", "minta paling banyak 2000 kartu sekaligus")));
  }
  return cards(db, ids, luts);
}

// Without a message there is no text, even if a code is stored. The stored message is returned as
// it is for languages other than Indonesian, for a missing code and for a code not listed here.
std::optional<std::string> error_text(const std::optional<std::string>& code,
                                      const std::optional<std::string>& message) {
  if (!message) return std::nullopt;
  if (i18n::effective() != i18n::Lang::Indonesian || !code) return message;
  const std::string& m = *message;
  if (*code == "io") return "Berkas tidak dapat dibaca: " + m;
  // The English lead-in is cut so that it isn't shown after the Indonesian one: "decode failed:
  // bad data" ends as "Gambar tidak dapat dibaca: bad data".
  if (*code == "corrupt") return "Gambar tidak dapat dibaca: " + std::string(strip_prefix(m, "decode failed: "));
  if (*code == "not_found") return std::string("Berkas tidak ditemukan");
  if (*code == kDamagedCode) return std::string(kDamagedMessageIndonesian);
  if (*code == "permission_denied") return std::string("Akses ke berkas ditolak");
  if (*code == "unsupported") {
    // These cases are told apart by their English wording, so a message reworded where it is made
    // must be changed here too; otherwise it falls through to the general text below.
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
    return db::read_value<std::int64_t>(c, "SELECT count(*) FROM photos WHERE project_id = ?1 AND format = 'video'",
                                        project_id);
  });
}

}  // namespace bfx_core::catalog::photos
