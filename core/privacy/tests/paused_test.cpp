/*
 * Checks that privacy::paused_in follows a project's faces_removed_at column, both on a reader and
 * inside a write, and reports a failed query as an error.
 */
#include "core/privacy/paused.hpp"

#include <gtest/gtest.h>

#include "core/tests/test_support.hpp"

using namespace bfx_core;

TEST(PausedTest, FollowsTheRemovalMarkOfTheProject) {
  bfx_test::TempCatalog catalog;
  ASSERT_TRUE(catalog.db->write([](db::Connection& c) -> Status {
    for (const char* sql :
         {"INSERT INTO projects (id, uuid, name, created_at, updated_at) VALUES (1, 'a', 'Kept', 0, 0)",
          "INSERT INTO projects (id, uuid, name, created_at, updated_at, faces_removed_at) "
          "VALUES (2, 'b', 'Removed', 0, 0, 5)"}) {
      if (auto done = c.execute(sql); !done) return fail(done.error());
    }
    return {};
  }));
  struct Case {
    std::int64_t project;
    bool paused;
  };
  // Project 99 does not exist: it must read as not paused, not as an error.
  for (const Case& c : {Case{1, false}, Case{2, true}, Case{99, false}}) {
    auto paused = catalog.db->read([&](db::Connection& conn) { return privacy::paused_in(conn, c.project); });
    ASSERT_TRUE(paused) << c.project;
    EXPECT_EQ(*paused, c.paused) << c.project;
  }
  // The same read inside a write transaction sees the transaction's own change.
  auto inside = catalog.db->write([](db::Connection& c) -> Result<bool> {
    // The update and the read share one connection, so the uncommitted mark must already count.
    if (auto done = c.execute("UPDATE projects SET faces_removed_at = 7 WHERE id = 1"); !done)
      return fail(done.error());
    return privacy::paused_in(c, 1);
  });
  ASSERT_TRUE(inside);
  EXPECT_TRUE(*inside);
}

TEST(PausedTest, AFailedReadIsAnError) {
  bfx_test::TempCatalog catalog;
  // With the table gone the query itself fails, which must stay distinct from the plain false an
  // unknown project gives.
  ASSERT_TRUE(catalog.db->write([](db::Connection& c) { return c.execute_batch("DROP TABLE projects"); }));
  auto paused = catalog.db->read([](db::Connection& c) { return privacy::paused_in(c, 1); });
  EXPECT_FALSE(paused);
}
