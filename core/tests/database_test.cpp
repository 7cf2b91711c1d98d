/*
 * Checks the catalog database against real files in temporary folders: how connections are set up,
 * what other readers see of a write, what is left after a failure, and how strictly rows are read.
 * Operations usually run through the read and write calls of a Database, which hand them a
 * Connection; several tests hold one operation open with atomic flags while another thread tries
 * its own. Rows go to app_settings or to a small table made for the test.
 */
#include "core/db/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/db/row.hpp"
#include "core/log.hpp"
#include "test_support.hpp"

using namespace bfx_core;
using bfx_core::db::Connection;
using bfx_core::db::Database;

namespace {
Result<std::int64_t> scalar(Connection& c, const std::string& sql) {
  return c.query_row(sql, [](const db::Statement& s) { return s.column_i64(0); });
}
}  // namespace

TEST(DatabaseTest, OpenCreatesFoldersAndConfiguresConnections) {
  bfx_test::TempDir dir;
  // The folders a and b do not exist yet, so open has to make them.
  auto db = Database::open(dir / "a/b/catalog.db");
  ASSERT_TRUE(db) << db.error().to_string();
  ASSERT_TRUE((*db)->read([](Connection& c) -> Status {
    EXPECT_EQ(*scalar(c, "PRAGMA user_version"), 20);
    EXPECT_EQ(*c.query_row("PRAGMA journal_mode", [](const db::Statement& s) { return s.column_text(0); }), "wal");
    // SQLite reads a negative cache_size as KiB, so a reader may hold about 8 MB of pages and the
    // writer, checked below, about 16 MB.
    EXPECT_EQ(*scalar(c, "PRAGMA cache_size"), -8000);
    EXPECT_EQ(*scalar(c, "PRAGMA temp_store"), 1);  // sorts in one block, not a row at a time
    EXPECT_EQ(*scalar(c, "PRAGMA mmap_size"), db::kMapBytes);
    // Readers are read-only.
    EXPECT_FALSE(c.execute_batch("CREATE TABLE t(x)"));
    return {};
  }));
  auto fk = (*db)->write([](Connection& c) { return scalar(c, "PRAGMA foreign_keys"); });
  // SQLite keeps this setting per connection and not in the file, so it is checked on the one that
  // writes.
  EXPECT_EQ(*fk, 1);
  auto cache = (*db)->write([](Connection& c) { return scalar(c, "PRAGMA cache_size"); });
  EXPECT_EQ(*cache, -16000);
  auto map = (*db)->write([](Connection& c) { return scalar(c, "PRAGMA mmap_size"); });
  EXPECT_EQ(*map, db::kMapBytes);
}

// Readers map the catalog: rows written after a reader's last read, moved
// from the log into the file (which grew past what was mapped before) and
// then rewritten in the log, are read back exactly by every reader.
TEST(DatabaseTest, MappedReadersSeeEveryCommittedChange) {
  bfx_test::TempCatalog cat;
  // Adds the length of each value and its updated_at. The lengths are the same in every round, so
  // updated_at is what tells a stale row from a rewritten one: one round more adds 1000 to the
  // sum.
  auto sum = [&] {
    return cat.db->read([](Connection& c) {
      return scalar(c, "SELECT COALESCE(sum(length(value) + CAST(updated_at AS INTEGER)), 0) FROM app_settings");
    });
  };
  auto expect_everywhere = [&](std::int64_t expected, const char* when) {
    // Four reads at once take every pooled reader.
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int i = 0; i < db::kReaderCount; ++i) {
      readers.emplace_back([&] {
        // Each thread reads three times, which makes it likelier that the reads overlap and reach
        // every connection.
        for (int k = 0; k < 3; ++k) {
          auto got = sum();
          if (!got || *got != expected) ++wrong;
        }
      });
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0) << when;
  };
  expect_everywhere(0, "empty");
  std::int64_t expected = 0;
  for (int round = 0; round < 3; ++round) {
    // About 4 MB a round: the file grows well past its first size.
    ASSERT_TRUE(cat.db->write([&](Connection& c) -> Status {
      // The keys repeat in each round, so the first round inserts the rows and the later ones
      // replace them.
      for (int i = 0; i < 1000; ++i) {
        const std::string value(4000 + i, static_cast<char>('a' + round));
        auto ok = c.execute("INSERT OR REPLACE INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3)",
                            "k" + std::to_string(i), value, round);
        if (!ok) return bfx_core::fail(ok.error());
      }
      return {};
    }));
    expected = 0;
    // Works out the sum without the database: 1000 * 4000 + 499500 = 4499500 in round 0, and
    // 4501500 in round 2.
    for (int i = 0; i < 1000; ++i) expected += 4000 + i + round;
    expect_everywhere(expected, "in the log");
    // A scrubbed write empties the log into the file after it commits.
    ASSERT_TRUE(cat.db->write_scrubbed([](Connection&) -> Status { return {}; }));
    expect_everywhere(expected, "after a checkpoint");
  }
}

// The generation moves at once with every commit this process makes, through
// any Database on the file; a commit of another process (a plain connection
// here) waits for the next look at the data version, and a failed write
// moves nothing.
TEST(DatabaseTest, GenerationFollowsEveryCommit) {
  bfx_test::TempCatalog cat;
  auto other = Database::open(cat.db->path());
  ASSERT_TRUE(other) << other.error().to_string();
  auto outside = Connection::open(cat.db->path(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(outside) << outside.error().to_string();
  auto put = [](Connection& c, const char* key) -> Status {
    auto ok = c.execute("INSERT OR REPLACE INTO app_settings (key, value, updated_at) VALUES (?1, 'v', 1)", key);
    if (!ok) return bfx_core::fail(ok.error());
    return {};
  };
  using std::chrono::hours;
  using std::chrono::milliseconds;
  struct Step {
    const char* what;
    // How old the last look at the data version may be before generation() looks again. One hour
    // means no look falls within the test; zero means one on every call.
    milliseconds outside_look;
    std::function<void()> change;
    bool moves;
  };
  // The steps build on each other. The write of d goes unnoticed under the one-hour limit, and the
  // next step makes no change but looks at once, so the generation moves there.
  const Step steps[] = {
      {"nothing", hours(1), [] {}, false},
      {"a write of this Database", hours(1),
       [&] { ASSERT_TRUE(cat.db->write([&](Connection& c) { return put(c, "a"); })); }, true},
      {"a write of another Database of this process", hours(1),
       [&] { ASSERT_TRUE((*other)->write([&](Connection& c) { return put(c, "b"); })); }, true},
      {"a failed write", hours(1),
       [&] {
         // The insert itself succeeds before the error is returned, so a change was really made
         // and rolled back.
         ASSERT_FALSE(cat.db->write([&](Connection& c) -> Status {
           if (auto ok = put(c, "c"); !ok) return ok;
           return bfx_core::fail(CoreError::other("given up"));
         }));
       },
       false},
      {"another process's write before the next look", hours(1), [&] { ASSERT_TRUE(put(*outside, "d")); }, false},
      {"the look it waited for", milliseconds(0), [] {}, true},
      {"another process's write, looking on every call", milliseconds(0), [&] { ASSERT_TRUE(put(*outside, "e")); },
       true},
      {"nothing, looking on every call", milliseconds(0), [] {}, false},
  };
  std::uint64_t last = cat.db->generation();
  for (const auto& step : steps) {
    step.change();
    // Set after the change and before the question, so the limit of this step governs the call
    // that follows.
    cat.db->set_outside_look(step.outside_look);
    const std::uint64_t now = cat.db->generation();
    EXPECT_EQ(now != last, step.moves) << step.what;
    EXPECT_GE(now, last) << step.what;
    last = now;
  }
}

TEST(DatabaseTest, FailedWriteLeavesNothing) {
  bfx_test::TempCatalog cat;
  // The insert's result is not looked at: the error returned afterwards is what rolls the row
  // back, and it reaches the caller unchanged.
  auto r = cat.db->write([](Connection& c) -> Status {
    (void)c.execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('k', '1', 0)");
    return fail(CoreError::other("stop"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "stop");
  auto n = cat.db->read([](Connection& c) { return scalar(c, "SELECT COUNT(*) FROM app_settings"); });
  EXPECT_EQ(*n, 0);
}

// An operation that throws must not leave its transaction open: the next
// write would otherwise fail with "cannot start a transaction within a
// transaction" for the rest of the program's life.
TEST(DatabaseTest, ThrowingWriteRollsBackAndLaterWritesWork) {
  bfx_test::TempCatalog cat;
  // secure_delete is read on the writing connection, since write_scrubbed turns it on there for
  // its own duration.
  auto secure_delete = [&] { return cat.db->write([](Connection& c) { return scalar(c, "PRAGMA secure_delete"); }); };
  const auto sd_before = secure_delete();
  ASSERT_TRUE(sd_before);
  for (const bool scrubbed : {false, true}) {
    SCOPED_TRACE(scrubbed ? "write_scrubbed" : "write");
    auto op = [](Connection& c) -> Status {
      EXPECT_TRUE(c.execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('thrown', '1', 0)"));
      throw std::runtime_error("op failed");
    };
    // The exception passes through to the caller; the rollback happens on the way.
    EXPECT_THROW((void)(scrubbed ? cat.db->write_scrubbed(op) : cat.db->write(op)), std::runtime_error);
    auto later = cat.db->write([](Connection& c) {
      return c.execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('later', '1', 0)");
    });
    ASSERT_TRUE(later) << later.error().to_string();
    auto keys = cat.db->read([](Connection& c) {
      return c.query_row("SELECT group_concat(key) FROM app_settings",
                         [](const db::Statement& s) { return s.column_text(0); });
    });
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, "later");
    // Empties the table, so the second pass again finds nothing but its own later row.
    ASSERT_TRUE(cat.db->write([](Connection& c) { return c.execute("DELETE FROM app_settings"); }));
  }
  // The scrubbed write's secure deletion ended with it.
  EXPECT_EQ(*secure_delete(), *sd_before);
}

// The statement cache keeps the 64 most recently used texts: a full cache
// drops the one used longest ago, not one that was just used again.
TEST(DatabaseTest, StatementCacheDropsTheLeastRecentlyUsed) {
  bfx_test::TempDir dir;
  auto c = Connection::open(dir / "cache.db", 0x8046);
  ASSERT_TRUE(c) << c.error().to_string();
  auto text = [](int i) { return "SELECT " + std::to_string(i); };
  // Returns the raw statement only to compare addresses: the same address on a second use shows
  // the cached statement was reused. The handle itself is given up when the lambda returns.
  auto use = [&](int i) -> sqlite3_stmt* {
    auto stmt = c->prepare_cached(text(i));
    EXPECT_TRUE(stmt) << text(i);
    return stmt ? stmt->raw() : nullptr;
  };
  // The texts of every statement the connection still holds.
  auto held = [&] {
    std::set<std::string> out;
    // Walks the statements SQLite itself lists for the connection, so a dropped one must really
    // have been finalized to be missing here.
    for (sqlite3_stmt* s = sqlite3_next_stmt(c->raw(), nullptr); s; s = sqlite3_next_stmt(c->raw(), s)) {
      out.insert(sqlite3_sql(s));
    }
    return out;
  };
  ASSERT_EQ(Connection::kStatementCacheCapacity, 64u);
  std::vector<sqlite3_stmt*> first(64);
  for (int i = 0; i < 64; ++i) first[i] = use(i);
  EXPECT_EQ(c->cached_statements(), 64u);
  // Using 0 again makes 1 the oldest, so text 64, the 65th in all, has to push out 1.
  EXPECT_EQ(use(0), first[0]);  // reused, and now the most recent
  EXPECT_EQ(c->cached_statements(), 64u);
  use(64);
  EXPECT_EQ(c->cached_statements(), 64u);
  std::set<std::string> expected;
  // 65 texts were used and 64 are held: 0 and 2 to 64.
  for (int i = 0; i <= 64; ++i) {
    if (i != 1) expected.insert(text(i));
  }
  EXPECT_EQ(held(), expected);
  EXPECT_EQ(use(2), first[2]);
  EXPECT_EQ(use(0), first[0]);
}

TEST(DatabaseTest, NestedWriteIsRefusedInsteadOfHanging) {
  bfx_test::TempCatalog cat;
  // The inner write runs on the thread that already holds the writer, so waiting for it could not
  // end. Which outcome is tested depends on NDEBUG: an error result, or the program stopping.
  auto nested = [&] {
    return cat.db->write(
        [&](Connection&) -> Status { return cat.db->write([](Connection&) -> Status { return {}; }); });
  };
#ifdef NDEBUG
  auto r = nested();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("nested catalog write"), std::string::npos);
#else
  // Debug builds stop loudly at the misuse.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)nested(), "nested catalog write");
#endif
}

TEST(DatabaseTest, FifthReaderWaitsForAReturn) {
  bfx_test::TempCatalog cat;
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&] {
      EXPECT_TRUE(cat.db->read([&](Connection&) -> Status {
        const int now = ++inside;
        // Raises peak to the highest count seen. A failed exchange reloads seen, so a thread with
        // now = 3 stops trying once another has stored 4.
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --inside;
        return {};
      }));
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Four operations are held inside by release, so the fifth thread can only be waiting for a
  // connection.
  EXPECT_EQ(inside.load(), 4);
  release = true;
  for (auto& t : threads) t.join();
  // Counted over the whole run: the fifth entered only after one of the four had left.
  EXPECT_EQ(peak.load(), 4);
}

TEST(DatabaseTest, ReaderSeesStateBeforeAnOpenWrite) {
  bfx_test::TempCatalog cat;
  std::atomic<bool> inserted{false}, checked{false};
  std::thread writer([&] {
    // The transaction stays open after the insert until the main thread has read, so the read of 0
    // below must neither see the row nor wait for the writer; waiting would lock both up.
    EXPECT_TRUE(cat.db->write([&](Connection& c) -> Status {
      (void)c.execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('k', '1', 0)");
      inserted = true;
      while (!checked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return {};
    }));
  });
  while (!inserted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(*cat.db->read([](Connection& c) { return scalar(c, "SELECT COUNT(*) FROM app_settings"); }), 0);
  checked = true;
  writer.join();
  EXPECT_EQ(*cat.db->read([](Connection& c) { return scalar(c, "SELECT COUNT(*) FROM app_settings"); }), 1);
}

TEST(DatabaseTest, ManyReadersAndWritersUnderLoad) {
  bfx_test::TempCatalog cat;
  constexpr int kWriters = 4, kWritesEach = 200, kReaders = 8;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kWritesEach; ++i) {
        auto r = cat.db->write([&](Connection& c) {
          // Thread and loop number make the key, so the 4 * 200 = 800 inserts do not collide and
          // the final count is exact.
          return c.execute("INSERT INTO app_settings (key, value, updated_at) VALUES (?1, '1', 0)",
                           "k" + std::to_string(w) + "-" + std::to_string(i));
        });
        if (!r) ++failures;
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      while (!done) {
        auto n = cat.db->read([](Connection& c) { return scalar(c, "SELECT COUNT(*) FROM app_settings"); });
        if (!n) ++failures;
      }
    });
  }
  // The writers are the first four threads. They must be joined before done is set, and the
  // readers after it, or their loop would not end.
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  done = true;
  for (std::size_t i = kWriters; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(*cat.db->read([](Connection& c) { return scalar(c, "SELECT COUNT(*) FROM app_settings"); }),
            kWriters * kWritesEach);
}

TEST(DatabaseTest, ScrubbedWriteRestoresSecureDeleteAndReportsBusyLog) {
  bfx_test::TempCatalog cat;
  // Start from 0 whatever the library's compiled default is.
  ASSERT_TRUE(cat.db->write([](Connection& c) { return scalar(c, "PRAGMA secure_delete = 0"); }));
  bool was_on = false;
  // A failing operation is used, because the setting must return to 0 on that path too.
  auto failed = cat.db->write_scrubbed([&](Connection& c) -> Status {
    was_on = *scalar(c, "PRAGMA secure_delete") == 1;
    return fail(CoreError::other("no"));
  });
  EXPECT_FALSE(failed);
  EXPECT_TRUE(was_on);
  auto sd = cat.db->write([](Connection& c) { return scalar(c, "PRAGMA secure_delete"); });
  EXPECT_EQ(*sd, 0);

  // Created after the failed write, so it records the second one only. No reader is open then, and
  // emptying the log must give no warning.
  log::Capture capture;
  auto ok = cat.db->write_scrubbed([](Connection& c) {
    return c.execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('a', '1', 0)");
  });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(capture.contains("the catalog's log could not be emptied now; it is on the next checkpoint"));
}

TEST(DatabaseTest, ScrubbedWriteUnderALongReadLeavesTheLogForLater) {
  bfx_test::TempCatalog cat;
  ASSERT_TRUE(cat.db->write([](Connection& c) {
    return c.execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('a', '1', 0)");
  }));
  // A reader keeps its snapshot of the table open until the scrubbed write is
  // done, so the log cannot be emptied (after the writer's busy wait).
  std::atomic<bool> reading{false}, release{false};
  std::thread reader([&] {
    auto r = cat.db->read([&](Connection& c) -> Status {
      if (auto begun = c.execute_batch("BEGIN"); !begun) return begun;
      // BEGIN alone takes no snapshot in SQLite; this first read does, so reading is set only
      // after it.
      EXPECT_EQ(*scalar(c, "SELECT COUNT(*) FROM app_settings"), 1);
      reading = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return c.execute_batch("COMMIT");
    });
    EXPECT_TRUE(r);
  });
  while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  log::Capture capture;
  auto ok = cat.db->write_scrubbed([](Connection& c) { return c.execute("DELETE FROM app_settings"); });
  release = true;
  reader.join();
  // The write counts as a success: its change was committed, and only the emptying of the log was
  // put off.
  EXPECT_TRUE(ok);
  std::vector<std::string> warnings;
  for (const auto& r : capture.records()) {
    if (r.target == "bfx_core::db" && r.level == log::Level::Warn) warnings.push_back(r.message);
  }
  // Compares the whole list, so the warning must come once and alone.
  EXPECT_EQ(warnings,
            std::vector<std::string>{"the catalog's log could not be emptied now; it is on the next checkpoint"});
  EXPECT_EQ(*cat.db->read([](Connection& c) { return scalar(c, "SELECT COUNT(*) FROM app_settings"); }), 0);
}

TEST(DatabaseTest, IntegrityFailureIsReported) {
  bfx_test::TempDir dir;
  const auto path = dir / "catalog.db";
  { ASSERT_TRUE(Database::open(path)); }
  // Overwrite the second page (the first table's root) with junk.
  {
    // Opened for update, which keeps the rest of the file as it was.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    std::fseek(f, 4096, SEEK_SET);
    const std::vector<char> junk(4096, '\xff');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  // open itself has to find the damage and fail, before a caller gets a catalog to work with.
  auto reopened = Database::open(path);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().kind(), ErrorKind::Database);
  EXPECT_TRUE(reopened.error().text().starts_with("catalog integrity check failed: ")) << reopened.error().text();
}

// Rows are read strictly: a column of the wrong class fails the whole read,
// naming where, instead of giving a default value.
TEST(DatabaseTest, RowsAreMappedStrictly) {
  bfx_test::TempCatalog catalog;
  ASSERT_TRUE(catalog.db->write([](Connection& c) {
    return c.execute_batch("CREATE TABLE t (k INTEGER, v); INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 3.5);");
  }));
  auto texts = [](db::RowReader& r) { return r.text(1); };
  // The limit chooses whether the third row is read: below 3 gives two texts, below 4 also brings
  // the number 3.5 and fails the whole read.
  auto read = [&](std::int64_t below) {
    return catalog.db->read(
        [&](Connection& c) { return db::read_all(c, "SELECT k, v FROM t WHERE k < ?1 ORDER BY k", texts, below); });
  };
  auto two = read(3);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<std::string>{"one", "two"}));
  auto all = read(4);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), ErrorKind::Database);

  // Shows the three outcomes of read_first: a value for 2, an empty optional for 9, where no row
  // matches, and an error for 3.
  auto first = [&](std::int64_t k) {
    return catalog.db->read(
        [&](Connection& c) { return db::read_first(c, "SELECT k, v FROM t WHERE k = ?1", texts, k); });
  };
  auto one = first(2);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, std::optional<std::string>("two"));
  auto none = first(9);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(first(3));
}

// The cursor reads columns in order; each member's type picks the reader, so
// a NULL is accepted only by an optional, and the first misfit names its column.
TEST(DatabaseTest, CursorReadsColumnsInOrderByTheirTypes) {
  bfx_test::TempCatalog catalog;
  ASSERT_TRUE(catalog.db->write([](Connection& c) {
    return c.execute_batch(
        "CREATE TABLE t (id INTEGER, name TEXT, score REAL, flag INTEGER, data BLOB);"
        "INSERT INTO t VALUES (1, 'a', 0.5, 1, x'0102'), (2, NULL, 3, 0, NULL), (3, 'c', 'x', 0, NULL);");
  }));
  struct Row {
    std::int64_t id = 0;
    std::optional<std::string> name;
    double score = 0;
    bool flag = false;
    std::optional<std::vector<std::uint8_t>> data;
    bool operator==(const Row&) const = default;
  };
  // Members are filled by position, so this list must follow the order of the selected columns.
  auto map = db::columns(&Row::id, &Row::name, &Row::score, &Row::flag, &Row::data);
  auto read = [&](std::int64_t below) {
    return catalog.db->read([&](Connection& c) {
      return db::read_all(c, "SELECT id, name, score, flag, data FROM t WHERE id < ?1 ORDER BY id", map, below);
    });
  };
  auto two = read(3);
  ASSERT_TRUE(two) << two.error().to_string();
  // The REAL column stores the integer 3 as 3.0, while 'x' cannot be converted and stays text,
  // which is what fails the read of row 3.
  EXPECT_EQ(*two, (std::vector<Row>{{1, "a", 0.5, true, std::vector<std::uint8_t>{1, 2}}, {2, {}, 3.0, false, {}}}));
  auto all = read(4);
  ASSERT_FALSE(all);
  // The index counts from 0, so 2 is the third column, score.
  EXPECT_NE(all.error().text().find("index: 2, name: score (expected real)"), std::string::npos) << all.error().text();

  // A NULL or a number where text is read fails; skip passes a column over.
  struct Case {
    std::string_view sql;
    bool readable;
  };
  const Case cases[] = {
      {"SELECT id, name FROM t WHERE id = 2", false},
      {"SELECT id, name FROM t WHERE id = 1", true},
      {"SELECT id, score FROM t WHERE id = 1", false},
  };
  for (const auto& c : cases) {
    auto v = catalog.db->read([&](Connection& conn) {
      // next reads the column after the one skipped, name or score here.
      return db::read_first(conn, c.sql, [](db::RowReader& r) { return r.skip(1).next<std::string>(); });
    });
    EXPECT_EQ(v.has_value(), c.readable) << c.sql;
  }
  auto skipped = catalog.db->read([](Connection& c) {
    return db::read_first(c, "SELECT id, name, flag FROM t WHERE id = 2",
                          [](db::RowReader& r) { return r.skip(2).next<bool>(); });
  });
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, std::optional<bool>(false));

  // One value, and the first column of every row.
  EXPECT_EQ(*catalog.db->read([](Connection& c) { return db::read_value<std::int64_t>(c, "SELECT count(*) FROM t"); }),
            3);
  // read_value needs a row and reports NotFound without one, where read_first gives an empty
  // optional.
  auto missing =
      catalog.db->read([](Connection& c) { return db::read_value<std::int64_t>(c, "SELECT id FROM t WHERE id = 9"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_FALSE(catalog.db->read([](Connection& c) { return db::read_value<std::int64_t>(c, "SELECT name FROM t"); }));
  EXPECT_EQ(*catalog.db->read([](Connection& c) {
    return db::read_values<std::optional<std::string>>(c, "SELECT name FROM t ORDER BY id");
  }),
            (std::vector<std::optional<std::string>>{"a", std::nullopt, "c"}));
  // The same query as above fails for a plain string because of the NULL in row 2.
  EXPECT_FALSE(catalog.db->read(
      [](Connection& c) { return db::read_values<std::string>(c, "SELECT name FROM t ORDER BY id"); }));
}
