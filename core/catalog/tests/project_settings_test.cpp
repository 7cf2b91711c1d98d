/*
 * Tests a project's scoring preset and its settings JSON, which sit in two columns of the project
 * row. Reading is lenient: bad stored text gives defaults. Saving is strict: out-of-range values
 * are refused with a message. The fixture writes the columns directly, so reading can be tried on
 * text that a save would not produce, and other tests go through save and then look at the stored
 * row or the scoring configuration built from it.
 */
#include "core/catalog/project_settings.hpp"

#include <gtest/gtest.h>

#include "core/catalog/projects.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::catalog::project_settings;
namespace projects = bfx_core::catalog::projects;

namespace {
struct Fixture {
  bfx_test::TempCatalog cat;
  // Must stay below the catalog member: members are initialised in order of declaration, and this
  // initialiser already uses the open database.
  std::int64_t id = projects::create(*cat.db, "P", std::nullopt)->id;

  // Goes round save and its checks. A failed assertion here ends this helper but not the calling
  // test.
  void store(const std::string& preset, const std::string& settings) {
    ASSERT_TRUE(cat.db->write([&](db::Connection& c) {
      return c.execute("UPDATE projects SET scoring_preset = ?1, settings_json = ?2 WHERE id = ?3", preset, settings,
                       id);
    }));
  }
  std::pair<Preset, ProjectSettings> read() {
    return *cat.db->read([&](db::Connection& c) { return load_in(c, id); });
  }
};
}  // namespace

TEST(ProjectSettingsTest, ReadingStoredSettings) {
  Fixture f;
  GroupingSettings defaults;
  struct Case {
    const char* preset;
    const char* json;
    Preset expected_preset;
    bool has_weights;
    float burst_gap;
  };
  // The burst gap shows which path was taken: 3 or 5 would mean that the grouping was read, 2 is
  // the default. The preset is read apart from the JSON, so "street" survives a repeated grouping
  // key that resets the settings. An unknown preset name, such as "Portrait" with a capital,
  // becomes General.
  const Case cases[] = {
      {"general", "{}", Preset::General, false, 2.0f},
      {"wildlife", R"({"grouping":{"burstGapSeconds":5}})", Preset::Wildlife, false, 5.0f},
      // A weights object lacking eyes makes the whole value default, grouping included.
      {"portrait",
       R"({"customWeights":{"sharpness":1,"exposure":1,"noise":1,"composition":1,"faces":1,"aesthetic":1},)"
       R"("grouping":{"burstGapSeconds":5}})",
       Preset::Portrait, false, 2.0f},
      {"Portrait", R"({"grouping":null})", Preset::General, false, 2.0f},
      {"street", R"({"grouping":{"burstGapSeconds":3},"grouping":{}})", Preset::Street, false, 2.0f},
      {"event",
       R"({"customWeights":{"sharpness":1,"exposure":0,"noise":0,"composition":0,"faces":0,"eyes":0,"aesthetic":0}})",
       Preset::Event, true, 2.0f},
      {"general", "not json", Preset::General, false, 2.0f},
  };
  for (const auto& c : cases) {
    f.store(c.preset, c.json);
    auto [preset, settings] = f.read();
    EXPECT_EQ(preset, c.expected_preset) << c.json;
    EXPECT_EQ(settings.custom_weights.has_value(), c.has_weights) << c.json;
    EXPECT_EQ(settings.grouping.burst_gap_seconds, c.burst_gap) << c.json;
    // No case stores this field, so it must hold its default even where the grouping object was
    // read with just a burst gap in it.
    EXPECT_EQ(settings.grouping.visual_duplicate_distance, defaults.visual_duplicate_distance);
  }
}

TEST(ProjectSettingsTest, SaveRulesAndStoredForm) {
  Fixture f;
  auto settings_with = [](auto change) {
    ProjectSettings s;
    change(s);
    return s;
  };
  const Weights zero{};
  Weights one_positive{};
  // One weight above zero is enough, even with the other six at zero.
  one_positive.eyes = 0.5f;
  // Negative zero compares equal to zero, so it does not count as negative.
  Weights negative_zero{-0.0f, 1, 1, 1, 1, 1, 1};
  Weights negative{-1, 1, 1, 1, 1, 1, 1};
  // Infinity is neither negative nor zero, so those two tests alone would let it through. It is
  // refused with the same message.
  Weights infinite{std::numeric_limits<float>::infinity(), 1, 1, 1, 1, 1, 1};
  struct Case {
    ProjectSettings settings;
    const char* error;  // null: accepted
  };
  const char* kWeights = "weights must be non-negative and not all zero";
  const char* kRange = "grouping settings out of range";
  // The burst gap may be 0.1 to 60 with both ends included, and the distance may be at most 16.
  // Similarity has to stay below 1, as 0.999 passes and 1.0 does not. NaN compares false with any
  // bound, so the range test has to be phrased to refuse it. A time window of -5 is accepted.
  const Case cases[] = {
      {settings_with([&](auto& s) { s.custom_weights = zero; }), kWeights},
      {settings_with([&](auto& s) { s.custom_weights = one_positive; }), nullptr},
      {settings_with([&](auto& s) { s.custom_weights = negative_zero; }), nullptr},
      {settings_with([&](auto& s) { s.custom_weights = negative; }), kWeights},
      {settings_with([&](auto& s) { s.custom_weights = infinite; }), kWeights},
      {settings_with([](auto& s) { s.grouping.burst_gap_seconds = 0.1f; }), nullptr},
      {settings_with([](auto& s) { s.grouping.burst_gap_seconds = 60.0f; }), nullptr},
      {settings_with([](auto& s) { s.grouping.burst_gap_seconds = 0.09f; }), kRange},
      {settings_with([](auto& s) { s.grouping.burst_gap_seconds = 60.5f; }), kRange},
      {settings_with([](auto& s) { s.grouping.near_duplicate_similarity = 0.999f; }), nullptr},
      {settings_with([](auto& s) { s.grouping.near_duplicate_similarity = 1.0f; }), kRange},
      {settings_with([](auto& s) { s.grouping.near_duplicate_similarity = std::nanf(""); }), kRange},
      {settings_with([](auto& s) { s.grouping.visual_duplicate_distance = 16; }), nullptr},
      {settings_with([](auto& s) { s.grouping.visual_duplicate_distance = 17; }), kRange},
      {settings_with([](auto& s) { s.grouping.time_window_seconds = -5; }), nullptr},
      // Weights are tested first.
      {settings_with([&](auto& s) {
         s.custom_weights = zero;
         s.grouping.visual_duplicate_distance = 99;
       }),
       kWeights},
  };
  for (const auto& c : cases) {
    auto r = save(*f.cat.db, f.id, Preset::Wedding, c.settings);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().user_message(), c.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
  // The accepted cases above have overwritten the same row, so the defaults are saved again before
  // the stored text is compared.
  ASSERT_TRUE(save(*f.cat.db, f.id, Preset::Wedding, ProjectSettings{}));
  auto stored = f.cat.db->read([&](db::Connection& c) {
    return c.query_row(
        "SELECT scoring_preset, settings_json FROM projects WHERE id = ?1",
        [](const db::Statement& s) { return s.column_text(0) + "|" + s.column_text(1); }, f.id);
  });
  // Whole floats keep their ".0", while the integer distance has none. The similarity is written
  // as 0.9, not with the digits that widening the float to a double would add.
  EXPECT_EQ(*stored, R"(wedding|{"customWeights":null,"grouping":{"burstGapSeconds":2.0,"timeWindowSeconds":120.0,)"
                     R"("visualDuplicateDistance":6,"nearDuplicateSimilarity":0.9,"crossCamera":true}})");
  // The settings are valid here, so the refusal comes from the absent project and not from the
  // rules above.
  auto missing = save(*f.cat.db, 999, Preset::General, ProjectSettings{});
  EXPECT_EQ(missing.error().user_message(), "not found: project 999");
}

TEST(ProjectSettingsTest, ScoringConfig) {
  Fixture f;
  f.store("street", "{}");
  auto config = scoring_config(*f.cat.db, f.id);
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->custom_weights);
  // Without custom weights the preset's own apply. For street they add up to 1: 0.16 + 0.15 + 0.04
  // + 0.24 + 0.08 + 0.05 + 0.28.
  EXPECT_EQ(config->effective, Preset(Preset::Street).weights());
  EXPECT_EQ(json::dump(config->to_json()),
            R"({"preset":"street","presetWeights":{"sharpness":0.16,"exposure":0.15,"noise":0.04,)"
            R"("composition":0.24,"faces":0.08,"eyes":0.05,"aesthetic":0.28},"customWeights":null,)"
            R"("effective":{"sharpness":0.16,"exposure":0.15,"noise":0.04,"composition":0.24,"faces":0.08,)"
            R"("eyes":0.05,"aesthetic":0.28}})");
  ProjectSettings s;
  s.custom_weights = Weights{1, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(save(*f.cat.db, f.id, Preset::Street, s));
  // Custom weights replace the preset's entirely. They are not mixed with them.
  EXPECT_EQ(scoring_config(*f.cat.db, f.id)->effective, *s.custom_weights);
  EXPECT_EQ(scoring_config(*f.cat.db, 999).error().kind(), ErrorKind::NotFound);
}

TEST(ProjectSettingsTest, GroupingArgumentReading) {
  // Fields left out keep their defaults, so a caller may send just what it wants to change.
  auto partial = GroupingSettings::from_json(*json::parse(R"({"crossCamera":false})"));
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->cross_camera);
  EXPECT_EQ(partial->burst_gap_seconds, 2.0f);
  // The distance must be a non-negative whole number. -1 and 2.5 fail while being read, with no
  // clamping or rounding.
  EXPECT_FALSE(GroupingSettings::from_json(*json::parse(R"({"visualDuplicateDistance":-1})")));
  EXPECT_FALSE(GroupingSettings::from_json(*json::parse(R"({"visualDuplicateDistance":2.5})")));
  auto not_object = GroupingSettings::from_json(*json::parse("3"));
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().find("struct GroupingSettings"), std::string::npos);
  // The two readers treat an unknown name differently: from_json refuses it, and parse falls back
  // to General. Neither adjusts its input, so a capital or a leading space makes the name unknown.
  EXPECT_FALSE(Preset::from_json("Portrait"));
  EXPECT_EQ(*Preset::from_json("portrait"), Preset::Portrait);
  EXPECT_EQ(Preset::parse(" portrait"), Preset::General);
}
