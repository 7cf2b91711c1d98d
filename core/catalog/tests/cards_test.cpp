/*
 * Builds photos, clips, edits and groups in a temporary library and checks the cards read back for
 * them. Most tests set a row up with the library builder, add columns it was not given through
 * plain SQL, and compare one card from the card helper. The later tests cover batches of ids, a
 * value of the wrong type, the translation of stored file errors and the count of clips.
 */
#include "core/catalog/cards.hpp"

#include <gtest/gtest.h>

#include "core/catalog/tests/library_test.hpp"

using namespace bfx_core;
using namespace bfx_core::catalog::photos;
using bfx_core::i18n::Lang;

namespace {

struct CardsTest : bfx_test::LibraryTest {
  // Asks for exactly one id and expects exactly one card, so it suits only photos that have a
  // selections row. The default luts is an empty function, which stands for having no looks
  // library.
  PhotoCard card(std::int64_t id, const video::LutLookup& luts = {}) {
    const std::int64_t ids[] = {id};
    auto r = cards(*cat.db, ids, luts);
    EXPECT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->size(), 1u);
    return r->front();
  }
  void exec(const std::string& sql) { lib.exec(sql); }
};

TEST_F(CardsTest, PhotoCardJson) {
  auto s = photo_spec("IMG_1.CR3");
  // The stored numbers come out as words: thumb_state 1 as "done" and decision 3 as "pick". The
  // flags 0x20 are written in decimal, as 32.
  s.format = "raw", s.width = 6000, s.height = 4000, s.capture_time = 1700000000000, s.file_size = 25000000;
  s.decision = 3, s.rating = 4, s.favorite = true, s.label = "green", s.camera = "EOS R5", s.lens = "RF 50";
  s.analysed = true, s.score = 81.25, s.flags = 0x20, s.thumb_state = 1, s.thumb_rev = 2;
  const auto id = lib.photo(s);
  exec(
      "UPDATE photo_metadata SET iso = 400, aperture = 1.8, exposure_time = 0.004, focal_length = 50 WHERE photo_id "
      "= " +
      std::to_string(id));
  // The whole text is compared, so the key order, the nulls for a still photo and the number
  // format are all fixed here. A focal length of 50 must print as 50.0, and a new card field has
  // to be added at its exact place.
  const std::string expected =
      R"({"id":)" + std::to_string(id) +
      R"(,"fileName":"IMG_1.CR3","format":"raw","width":6000,"height":4000,"status":"ok",)"
      R"("errorMessage":null,"thumbState":"done","thumbRev":2,"captureTime":1700000000000,)"
      R"("decision":"pick","rating":4,"favorite":true,"colorLabel":"green","score":81.25,)"
      R"("technicalFlags":32,"eyesPartial":false,"group":null,"fileSize":25000000,"camera":"EOS R5","lens":"RF 50",)"
      R"("iso":400,"aperture":1.8,"exposureTime":0.004,"focalLength":50.0,"edited":false,)"
      R"("cropped":false,"originalWidth":6000,"originalHeight":4000,"durationMs":null,)"
      R"("scrubFrames":0,"fps":null,"codecName":null,"timecode":null,"lookProfile":null,)"
      R"("lookLut":false,"marked":false})";
  EXPECT_EQ(json::dump(card(id).to_json()), expected);
}

TEST_F(CardsTest, HalfClosedEyesFromTheStoredFaces) {
  struct Case {
    const char* faces;  // faces_json, or none
    bool partial;
  };
  // One face with partly open eyes is enough, even next to a face with open eyes, while fully
  // closed eyes do not count as partial.
  const Case cases[] = {
      {nullptr, false},
      {"[]", false},
      {R"([{"eyes":{"state":"open"}},{"eyes":{"state":"partial"}}])", true},
      {R"([{"eyes":{"state":"closed"}}])", false},
      {R"([{"eyes":null}])", false},
      {"[{not json", false},  // an unreadable row marks nothing and fails nothing
  };
  for (const auto& c : cases) {
    auto s = photo_spec("face.jpg");
    s.analysed = true;
    const auto id = lib.photo(s);
    // Without a text the row stays as the builder made it, which covers an analysed photo with no
    // face data.
    if (c.faces) {
      ASSERT_TRUE(cat.db->write([&](db::Connection& conn) {
        return conn.execute("UPDATE photo_analysis SET faces_json = ?1 WHERE photo_id = ?2", std::string(c.faces), id);
      }));
    }
    EXPECT_EQ(card(id).eyes_partial, c.partial) << (c.faces ? c.faces : "none");
  }
}

TEST_F(CardsTest, StoredValuesThatReadLeniently) {
  struct Case {
    std::int64_t decision, thumb_state;
    const char* decision_word;
    StageState state;
  };
  // Decision 1 reads as reject and 3 as pick; 2 and 9 fall back to unset. Thumb state 2 is failed
  // and 3 unavailable, while 7 and -1 fall back to pending. An unknown number therefore never
  // fails the card.
  const Case cases[] = {{2, 7, "unset", StageState::Pending},
                        {3, -1, "pick", StageState::Pending},
                        {9, 3, "unset", StageState::Unavailable},
                        {1, 2, "reject", StageState::Failed}};
  for (const auto& c : cases) {
    auto s = photo_spec("x.jpg");
    s.decision = c.decision, s.thumb_state = c.thumb_state;
    const PhotoCard k = card(lib.photo(s));
    EXPECT_EQ(k.decision.word(), c.decision_word);
    EXPECT_EQ(k.thumb_state, c.state);
    // These photos have no analysis: the score is absent, but the flags read as 0.
    EXPECT_FALSE(k.score);
    EXPECT_EQ(k.technical_flags, 0);
  }
}

TEST_F(CardsTest, EditsAndGroups) {
  auto s = photo_spec("a.jpg");
  s.width = 4000, s.height = 3000;
  const auto plain_edit = lib.photo(s);
  const auto cropped = lib.photo(s);
  const auto other = lib.photo(s);
  // An edit row without a size marks the photo as edited but not cropped. With a size, as in the
  // next row, the card shows 1200 as its width and keeps 4000 as the original.
  exec("INSERT INTO photo_edits (photo_id, settings, updated_at) VALUES (" + std::to_string(plain_edit) + ", '{}', 0)");
  exec("INSERT INTO photo_edits (photo_id, settings, width, height, updated_at) VALUES (" + std::to_string(cropped) +
       ", '{}', 1200, 800, 0)");
  const PhotoCard e = card(plain_edit);
  EXPECT_TRUE(e.edited);
  EXPECT_FALSE(e.cropped);
  EXPECT_EQ(e.width, e.original_width);
  const PhotoCard c = card(cropped);
  EXPECT_TRUE(c.edited && c.cropped);
  EXPECT_EQ(c.width, 1200);
  EXPECT_EQ(c.original_width, 4000);

  // The automatic best is plain_edit, the photographer chose cropped.
  lib.group(project, 7, "burst", {{plain_edit, "best"}, {cropped, "alternative"}, {other, "reject"}}, plain_edit,
            cropped);
  // The photographer's choice outranks the automatic one, so plain_edit loses the badge although
  // its stored role is "best".
  const PhotoCard auto_best = card(plain_edit);
  ASSERT_TRUE(auto_best.group);
  EXPECT_FALSE(auto_best.group->is_best);
  EXPECT_EQ(json::dump(card(cropped).group->to_json()).substr(0, 1), "{");
  const GroupBadge chosen = *card(cropped).group;
  EXPECT_TRUE(chosen.is_best);
  EXPECT_EQ(chosen.label, 7);
  EXPECT_EQ(chosen.kind, "burst");
  // Being chosen changes is_best alone; the role stays as stored.
  EXPECT_EQ(chosen.role, "alternative");
  EXPECT_EQ(chosen.size, 3);
}

// Checks which profile, LUT and codec name a clip's card shows, from the clip's own columns, the
// detected profile and the look remembered for its camera.
TEST_F(CardsTest, ClipsResolveTheirLook) {
  // Only "teal" exists in this looks library, so a clip naming "gone" must show no LUT.
  const video::LutLookup luts = [](std::string_view id) { return id == "teal"; };
  struct Case {
    const char* name;
    std::string video_columns;               // extra columns=values of video_metadata
    std::optional<std::string> camera_look;  // profile of the remembered camera look
    std::optional<std::string> camera_lut;
    const char* profile;
    bool lut;
    std::optional<std::string> codec;
  };
  // With nothing known the profile is rec709. 'SLOG3' is not a known word because of its capitals,
  // so the detected vLog is used. The camera look supplies its LUT to a clip that has none. Bit
  // depth and chroma are added to the HEVC name but not to the ProRes name, and a depth of 300 is
  // dropped, leaving plain "H.264".
  const Case cases[] = {
      {"nothing known", "", std::nullopt, std::nullopt, "rec709", false, std::nullopt},
      {"own missing LUT", ", lut_id = 'gone'", std::nullopt, std::nullopt, "rec709", false, std::nullopt},
      {"own LUT", ", lut_id = 'teal', detected_profile = 'nLog'", std::nullopt, std::nullopt, "nLog", true,
       std::nullopt},
      {"camera look", ", detected_profile = 'sLog3'", "sLog3", "teal", "sLog3", true, std::nullopt},
      {"unknown words read as none", ", profile = 'SLOG3', detected_profile = 'vLog'", std::nullopt, std::nullopt,
       "vLog", false, std::nullopt},
      {"prores", ", codec = 'apch', bit_depth = 10, chroma = '4:2:2'", std::nullopt, std::nullopt, "rec709", false,
       "ProRes 422 HQ"},
      {"hevc", ", codec = 'hvc1', bit_depth = 10, chroma = '4:2:2'", std::nullopt, std::nullopt, "rec709", false,
       "HEVC 10-bit 4:2:2"},
      {"depth out of range", ", codec = 'avc1', bit_depth = 300", std::nullopt, std::nullopt, "rec709", false, "H.264"},
  };
  int n = 0;
  std::int64_t own_lut = 0;
  for (const auto& c : cases) {
    auto s = photo_spec("clip.mp4");
    s.format = "video";
    s.camera = "FX3";
    const auto id = lib.photo(s);
    // A fresh serial for each clip keeps cases apart: the remembered look is keyed by make, model
    // and serial, so the one stored for Sony|FX3|S4 cannot reach the other clips.
    const std::string serial = "S" + std::to_string(++n);
    exec("UPDATE photo_metadata SET camera_make = 'Sony', camera_serial = '" + serial +
         "' WHERE photo_id = " + std::to_string(id));
    exec("INSERT INTO video_metadata (photo_id, duration_ms, fps, timecode, mark_in_ms) VALUES (" + std::to_string(id) +
         ", 4000, 25, '01:00:00:00', NULL)");
    if (!c.video_columns.empty()) {
      // Drops the leading comma and space, so ", lut_id = 'gone'" becomes a valid SET list. Each
      // non-empty video_columns must start with exactly those two characters.
      exec("UPDATE video_metadata SET " + c.video_columns.substr(2) + " WHERE photo_id = " + std::to_string(id));
    }
    if (c.camera_look) {
      exec("INSERT INTO video_camera_looks (camera, profile, lut_id, updated_at) VALUES ('Sony|FX3|" + serial + "', '" +
           *c.camera_look + "', " + (c.camera_lut ? "'" + *c.camera_lut + "'" : std::string("NULL")) + ", 0)");
    }
    // Kept for the last check, which reads this clip again with an empty lookup; renaming the case
    // would leave own_lut at 0 and trip the assertion after the loop.
    if (std::string_view(c.name) == "own LUT") own_lut = id;
    const PhotoCard k = card(id, luts);
    ASSERT_TRUE(k.look_profile) << c.name;
    EXPECT_EQ(video::profile_name(*k.look_profile), c.profile) << c.name;
    EXPECT_EQ(k.look_lut, c.lut) << c.name;
    EXPECT_EQ(k.codec_name, c.codec) << c.name;
    EXPECT_EQ(k.duration_ms, 4000);
    EXPECT_EQ(k.fps, 25.0);
    EXPECT_EQ(k.timecode, "01:00:00:00");
    EXPECT_FALSE(k.marked);
  }
  // Without the looks library no LUT exists.
  ASSERT_NE(own_lut, 0);
  EXPECT_FALSE(card(own_lut).look_lut);
}

TEST_F(CardsTest, LimitsBatchesAndMissingIds) {
  // One photo more than get_photo_cards accepts, so the same ids serve for the largest allowed
  // request and for the first refused one.
  std::vector<bfx_test::PhotoSpec> specs(2001, photo_spec("n.jpg"));
  auto ids = lib.photos(specs);
  auto hidden = photo_spec("hidden.jpg");
  // Leaves out the selections row, and a photo without marks gets no card.
  hidden.selection = false;
  const auto hidden_id = lib.photo(hidden);

  std::vector<std::int64_t> two_thousand(ids.begin(), ids.begin() + 2000);
  auto all = get_photo_cards(*cat.db, two_thousand);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2000u);
  auto too_many = get_photo_cards(*cat.db, ids);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(too_many.error().user_message(), "request at most 2000 cards at a time");
  {
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(get_photo_cards(*cat.db, ids).error().user_message(), "minta paling banyak 2000 kartu sekaligus");
  }
  // 501 ids: two statements; each batch in the order asked.
  std::vector<std::int64_t> first(ids.begin(), ids.begin() + 501);
  auto batched = cards(*cat.db, first);
  ASSERT_TRUE(batched);
  EXPECT_EQ(batched->size(), 501u);
  // The last card must belong to the last id asked for, which shows that the second batch is
  // appended after the first.
  EXPECT_EQ(batched->back().id, ids[500]);

  // Of five ids two cards remain: 999999 does not exist, the hidden photo has no marks, and the
  // second ids[0] falls in the same batch as the first. Callers therefore cannot match cards to
  // ids by position.
  const std::vector<std::int64_t> mixed = {ids[0], 999999, hidden_id, ids[0], ids[1]};
  auto some = cards(*cat.db, mixed);
  ASSERT_TRUE(some);
  EXPECT_EQ(some->size(), 2u);  // the repeat in one batch gives one card
  // An empty request succeeds with an empty list.
  EXPECT_TRUE(cards(*cat.db, {})->empty());
}

TEST_F(CardsTest, AValueOfTheWrongKindFailsTheRequest) {
  const auto good = lib.photo(photo_spec("a.jpg"));
  const auto bad = lib.photo(photo_spec("b.jpg"));
  // SQLite keeps text in a number column when it cannot convert it, so the wrong type shows up
  // only on reading.
  exec("UPDATE photos SET thumb_rev = 'x' WHERE id = " + std::to_string(bad));
  const std::vector<std::int64_t> ids = {good, bad};
  auto r = cards(*cat.db, ids);
  // One unreadable row fails the whole request; the good photo's card is not returned on its own.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Database);
  // Index 8 is the place of thumb_rev among the columns the card statement selects, so adding or
  // moving a column before it changes this text.
  EXPECT_NE(r.error().text().find("Invalid column type Text at index: 8"), std::string::npos) << r.error().text();
}

TEST(ErrorTextTest, Table) {
  struct Case {
    std::optional<std::string> code, message, english, indonesian;
  };
  // English returns the stored message as it is. Indonesian picks a sentence by code: corrupt
  // drops a leading "decode failed: " and keeps the detail, not_found and permission_denied drop
  // the message, and unsupported depends on the message's wording. A code without a translation,
  // or no code, keeps the message, and without a message there is no text at all.
  const Case cases[] = {
      {"corrupt", "decode failed: bad Huffman", "decode failed: bad Huffman", "Gambar tidak dapat dibaca: bad Huffman"},
      {"corrupt", "truncated", "truncated", "Gambar tidak dapat dibaca: truncated"},
      {"io", "read error", "read error", "Berkas tidak dapat dibaca: read error"},
      {"not_found", "gone", "gone", "Berkas tidak ditemukan"},
      {"permission_denied", "denied", "denied", "Akses ke berkas ditolak"},
      {"unsupported", "x: HEIC/HEIF decoding is not available here", "x: HEIC/HEIF decoding is not available here",
       "Berkas HEIC/HEIF belum dapat dibuka di versi ini (dekoder HEVC sistem tidak disertakan)"},
      {"unsupported", "no embedded preview found and no RAW decoder", "no embedded preview found and no RAW decoder",
       "Tidak ada pratinjau tertanam, dan tidak ada dekoder RAW untuk berkas ini"},
      {"unsupported", "macOS cannot decode this clip", "macOS cannot decode this clip",
       "macOS tidak dapat mendekode klip ini"},
      {"unsupported", "unsupported format: xyz", "unsupported format: xyz", "Format tidak didukung: xyz"},
      {"cancelled", "stopped", "stopped", "stopped"},
      {std::nullopt, "plain", "plain", "plain"},
      {"io", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(c.code, c.message), c.english);
    // Set after the English check and ended with each pass, so the next case starts in English
    // again.
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(error_text(c.code, c.message), c.indonesian);
  }
}

// The count looks at the format alone: the clip without a selections row is included, unlike in
// the cards, and the still photo is not.
TEST_F(CardsTest, ClipCountCountsClipsWithoutMarksToo) {
  auto clip = photo_spec("c.mp4");
  clip.format = "video";
  auto hidden_clip = clip;
  hidden_clip.selection = false;
  lib.photos({clip, hidden_clip, photo_spec("p.jpg")});
  EXPECT_EQ(*clip_count(*cat.db, project), 2);
  // An unknown project counts 0 clips and is no error.
  EXPECT_EQ(*clip_count(*cat.db, 999), 0);
}

}  // namespace
