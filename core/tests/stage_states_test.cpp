/*
 * Pins how processing states of a photo are stored and changed. The first test needs no database:
 * it checks the mapping between states, integer codes and words, the column names, and the filling
 * of state placeholders in SQL text. The second builds a temporary catalog with two photos,
 * changes single states inside write calls and reads the rows back through read. Its steps build
 * on one another, so each expected row includes the effects of the earlier changes.
 */
#include "core/db/stage_states.hpp"

#include <gtest/gtest.h>

#include "core/db/database.hpp"
#include "test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::db;

// The stored codes are the catalog's format: changing one breaks every catalog.
TEST(StageStatesTest, StoredCodesWordsAndColumns) {
  struct Case {
    StageState state;
    std::int64_t code;
    const char* word;
  };
  for (const auto& c : {Case{StageState::Pending, 0, "pending"}, Case{StageState::Done, 1, "done"},
                        Case{StageState::Failed, 2, "failed"}, Case{StageState::Unavailable, 3, "unavailable"}}) {
    // Both directions are checked, so a code changed on only one side fails too.
    EXPECT_EQ(stored_code(c.state), c.code);
    EXPECT_EQ(stage_state_from_stored(c.code), c.state);
    EXPECT_EQ(stage_state_word(c.state), c.word);
  }
  // A code outside 0 to 3 is read as pending and not reported as an error.
  for (const std::int64_t unknown : {-1, 4, 7}) EXPECT_EQ(stage_state_from_stored(unknown), StageState::Pending);
  EXPECT_EQ(column_name(StageColumn::Meta), "meta_state");
  EXPECT_EQ(column_name(StageColumn::Face), "face_state");
  // Only the words in braces are replaced, each by its stored code; the rest of the statement
  // passes through unchanged.
  EXPECT_EQ(stage_sql("UPDATE photos SET ai_state = {pending} WHERE ai_state IN ({done}, {failed}, {unavailable})"),
            "UPDATE photos SET ai_state = 0 WHERE ai_state IN (1, 2, 3)");
}

TEST(StageStatesTest, SetAndResetMoveOnlyTheirPhotoAndColumn) {
  bfx_test::TempCatalog cat;
  ASSERT_TRUE(cat.db->write([](Connection& c) {
    // Photo 1 starts with its thumbnail done (1) and photo 2 with a failed one (2); both have
    // hash_state 1. analysis_state is not given and is expected to read back as 0, pending.
    return c.execute_batch(R"sql(
      INSERT INTO projects (id, uuid, name, created_at, updated_at) VALUES (1, 'u', 'p', 0, 0);
      INSERT INTO project_folders (id, project_id, path, added_at) VALUES (1, 1, '/f', 0);
      INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, file_size,
                          file_mtime, imported_at, thumb_state, hash_state)
        VALUES (1, 1, 1, '/f/a', 'a', 'a', 'jpg', 'jpeg', 1, 1, 1, 1, 1),
               (2, 1, 1, '/f/b', 'b', 'b', 'jpg', 'jpeg', 1, 1, 1, 2, 1);
    )sql");
  }));
  // Returns the thumb, hash and analysis codes in that order. A failed read is recorded and gives
  // an empty vector, so the caller's comparison fails instead of dereferencing an error.
  auto states = [&](std::int64_t id) {
    auto r = cat.db->read([&](Connection& c) {
      return c.query_row(
          "SELECT thumb_state, hash_state, analysis_state FROM photos WHERE id = ?1",
          [](const Statement& s) {
            return std::vector<std::int64_t>{s.column_i64(0), s.column_i64(1), s.column_i64(2)};
          },
          id);
    });
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<std::int64_t>{};
  };
  // Done goes back to pending; a failed thumbnail is left as it is.
  for (const std::int64_t id : {1, 2}) {
    auto changed = cat.db->write([&](Connection& c) { return reset_done(c, StageColumn::Thumb, id); });
    ASSERT_TRUE(changed);
    // The result is the number of rows changed: 1 for photo 1, and 0 for photo 2, whose state was
    // not done.
    EXPECT_EQ(*changed, id == 1 ? 1 : 0);
  }
  EXPECT_EQ(states(1), (std::vector<std::int64_t>{0, 1, 0}));
  EXPECT_EQ(states(2), (std::vector<std::int64_t>{2, 1, 0}));
  auto set = cat.db->write([](Connection& c) { return set_stage(c, StageColumn::Analysis, StageState::Failed, 2); });
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, 1);
  // Only the third code moves, from 0 to 2; the 2 in front is the failed thumbnail from the start.
  EXPECT_EQ(states(2), (std::vector<std::int64_t>{2, 1, 2}));
  EXPECT_EQ(states(1), (std::vector<std::int64_t>{0, 1, 0}));
  auto unknown = cat.db->write([](Connection& c) { return set_stage(c, StageColumn::Hash, StageState::Done, 99); });
  ASSERT_TRUE(unknown);
  // No photo has id 99, and that is a successful call with zero rows changed, so a caller must
  // look at the count to notice it.
  EXPECT_EQ(*unknown, 0);
}
