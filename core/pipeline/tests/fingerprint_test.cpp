/*
 * Checks when a project's grouping counts as stale, by changing catalog rows with raw SQL and
 * asking again. record_grouping stores the present fingerprint, after which grouping_needed
 * answers false until an input changes or invalidate_grouping puts a mark in its place. The tests
 * therefore record first, disturb one thing, then ask.
 */
#include "core/pipeline/fingerprint.hpp"

#include <gtest/gtest.h>

#include "core/pipeline/tests/pipeline_fixture.hpp"

namespace {

using namespace bfx_core::pipeline;

class Fingerprint : public ::testing::Test, public bfx_test::PipelineCatalog {
 protected:
  // A failed ASSERT leaves only this helper and the calling test runs on, so the SQL is printed to
  // show which statement failed.
  void exec(const std::string& sql) {
    ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) { return tx.execute(sql); })) << sql;
  }
  bool needed() {
    auto n = grouping_needed(*db, project_id);
    EXPECT_TRUE(n);
    return *n;
  }
};

TEST_F(Fingerprint, EmptyProject) {
  auto fp = grouping_fingerprint(*db, project_id);
  ASSERT_TRUE(fp);
  // BLAKE3 of the two characters "{}".
  EXPECT_EQ(*fp, "0:0:0:0:0:0:1:3:6e46dd10defc9b56c29a6ec56b508c21f54c08192194e4df25bf36f0c9c3c279")
      << "the digest part must be BLAKE3(\"{}\")";
}

TEST_F(Fingerprint, ChangesWithItsInputsOnly) {
  EXPECT_TRUE(needed());  // never recorded
  auto ids = photos(3);
  ASSERT_TRUE(record_grouping(*db, project_id));
  EXPECT_FALSE(needed());
  exec("UPDATE photos SET face_state = 1");  // not an input
  EXPECT_FALSE(needed());
  // Each statement touches one input. The delete must stay last: with photo ids[0] gone, the
  // hash_state update would match no row and leave the fingerprint as it was.
  const std::string changes[] = {
      "UPDATE photos SET hash_state = 1 WHERE id = " + std::to_string(ids[0]),
      "UPDATE photos SET group_opt_out = 1 WHERE id = " + std::to_string(ids[1]),
      "INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (" + std::to_string(ids[2]) +
          ", 'm', 1, x'00')",
      "INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature) VALUES (" + std::to_string(ids[2]) +
          ", 0, 0, 0, 1, 1, 1, x'00')",
      "UPDATE projects SET settings_json = '{\"grouping\":{}}'",
      "DELETE FROM photos WHERE id = " + std::to_string(ids[0]),
  };
  for (const std::string& change : changes) {
    exec(change);
    EXPECT_TRUE(needed()) << change;
    // Recording again lets the next change be tested alone.
    ASSERT_TRUE(record_grouping(*db, project_id));
    EXPECT_FALSE(needed());
  }
}

TEST_F(Fingerprint, InvalidationMarksAreUniqueUntilRecorded) {
  ASSERT_TRUE(record_grouping(*db, project_id));
  ASSERT_TRUE(invalidate_grouping(*db, project_id));
  const auto first = scalar<std::string>("SELECT value FROM app_settings WHERE key LIKE 'grouping_fingerprint:%'");
  ASSERT_TRUE(invalidate_grouping(*db, project_id));
  const auto second = scalar<std::string>("SELECT value FROM app_settings WHERE key LIKE 'grouping_fingerprint:%'");
  EXPECT_NE(first, second);
  // rfind from position 0 can match only at the start, so this tests for a prefix; the opening
  // quote is part of the stored value.
  EXPECT_EQ(first.rfind("\"needed:", 0), 0u);
  EXPECT_TRUE(needed());
  ASSERT_TRUE(record_grouping(*db, project_id));
  EXPECT_FALSE(needed());
}

TEST_F(Fingerprint, UnknownProjectIsNotFound) {
  auto fp = grouping_fingerprint(*db, project_id + 5);
  ASSERT_FALSE(fp);
  EXPECT_EQ(fp.error().kind(), bfx_core::ErrorKind::NotFound);
}

}  // namespace
