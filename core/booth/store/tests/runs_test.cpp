/*
 * Exercises the run log of a booth against a temporary catalog database. Runs are started,
 * touched, ended and closed through the store functions, while raw SQL moves timestamps and
 * statuses to fixed values so that the results can be compared exactly. Each test builds its own
 * Rig, so no rows carry over from one test to another. Results are read back partly from the
 * booth_runs table itself and partly through the log, the open run list and the event counters.
 */
#include "core/booth/store/runs.hpp"

#include <gtest/gtest.h>

#include "core/booth/store/events.hpp"
#include "core/db/row.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/util/time.hpp"

namespace bfx_core::booth::store {
namespace runs_test {

// Times here are in milliseconds, so one minute is 60000.
constexpr std::int64_t kMinute = 60000;
// Gives a time of day as milliseconds from zero, without a date: at(10, 30) is (10 * 60 + 30) *
// 60000 = 37800000. The small values make order and distance between runs and sessions easy to
// read.
constexpr std::int64_t at(int hour, int minute) { return (hour * 60 + minute) * kMinute; }

// The catalog must stay the first member. The two events are created by member initializers that
// use cat.db, and members are initialized in the order they are declared.
struct Rig {
  bfx_test::TempCatalog cat{"bfx-booth-runs"};
  BoothEvent event = *create_event(*cat.db, "Party", "2025-03-05", "/p", std::nullopt, BoothSettings{});
  BoothEvent other = *create_event(*cat.db, "Other", "2025-03-05", "/o", std::nullopt, BoothSettings{});

  // Throws when the batch fails, so a wrong statement stops the test instead of leaving the rows
  // as they were and letting later checks run on them.
  void sql(const std::string& text) {
    auto done = cat.db->write([&](db::Connection& c) { return c.execute_batch(text); });
    if (!done) throw std::runtime_error(done.error().to_string());
  }
  // An empty ended_at marks a run that is still open.
  struct RunRow {
    std::int64_t started_at = 0;
    std::optional<std::int64_t> ended_at;
    std::int64_t last_seen = 0;
  };
  // Reads the table directly, so the checks do not depend on the store's own readers. The first
  // dereference takes the read's result and the second the optional row, so the id must exist.
  RunRow run(std::int64_t id) {
    return **cat.db->read([&](db::Connection& c) {
      return db::read_first(
          c, "SELECT started_at, ended_at, last_seen FROM booth_runs WHERE id = ?1",
          [](db::RowReader& r) {
            RunRow row;
            r.into(row.started_at, row.ended_at, row.last_seen);
            return row;
          },
          id);
    });
  }
  // A session started at a time, with a status and optionally a composite.
  std::int64_t session(std::int64_t event_id, std::int64_t started, std::string_view status, bool composite = false) {
    // The store creates the row and gives it its number; the update then replaces the start time
    // and status. The status goes into the SQL as given, which lets a test store a text that is no
    // known status.
    auto s = *create_session(*cat.db, event_id);
    sql(fmt::format("UPDATE booth_sessions SET started_at = {}, status = '{}', composite_path = {} WHERE id = {}",
                    started, status, composite ? "'/c.jpg'" : "NULL", s.id));
    return s.id;
  }
};

TEST(BoothRuns, StartTouchAndEndKeepTheFirstEnd) {
  Rig rig;
  // Starting one second in the past makes the heartbeat visible: touch_run writes the current
  // time, which is at least start + 1000.
  const std::int64_t start = util::now_ms() - 1000;
  auto id = start_run(*rig.cat.db, rig.event.id, start);
  ASSERT_TRUE(id);
  auto r = rig.run(*id);
  EXPECT_EQ(r.started_at, start);
  EXPECT_EQ(r.last_seen, start);
  EXPECT_FALSE(r.ended_at);
  ASSERT_TRUE(touch_run(*rig.cat.db, *id));
  EXPECT_GE(rig.run(*id).last_seen, start + 1000);
  ASSERT_TRUE(end_run(*rig.cat.db, *id));
  const auto ended = rig.run(*id);
  ASSERT_TRUE(ended.ended_at);
  // Ending a run also counts as its last sign of life, so both columns get the same moment.
  EXPECT_EQ(*ended.ended_at, ended.last_seen);
  // The value 5 is far from the current time. If a later touch or end still wrote to the closed
  // run, the 5 would be gone.
  rig.sql(fmt::format("UPDATE booth_runs SET ended_at = 5, last_seen = 5 WHERE id = {}", *id));
  ASSERT_TRUE(touch_run(*rig.cat.db, *id));
  ASSERT_TRUE(end_run(*rig.cat.db, *id));
  EXPECT_EQ(rig.run(*id).ended_at, 5);
  EXPECT_EQ(rig.run(*id).last_seen, 5);
  // Touching an id without a row is a success that changes nothing, not an error.
  EXPECT_TRUE(touch_run(*rig.cat.db, 999));
  ASSERT_TRUE(mark_run(*rig.cat.db, rig.other.id));
  EXPECT_EQ(list_events(*rig.cat.db)->front().id, rig.other.id);
  EXPECT_TRUE(get_event(*rig.cat.db, rig.other.id)->last_run_at);
}

TEST(BoothRuns, AnInterruptedRunEndsAtItsLastHeartbeatAndItsSessionsSettle) {
  Rig rig;
  const auto open = *start_run(*rig.cat.db, rig.event.id, 1000);
  // The heartbeat at 31000 becomes the end of this run, which gives it a length of 30000.
  rig.sql(fmt::format("UPDATE booth_runs SET last_seen = 31000 WHERE id = {}", open));
  const auto quiet = *start_run(*rig.cat.db, rig.event.id, 50000);  // no heartbeat came
  const auto elsewhere = *start_run(*rig.cat.db, rig.other.id, 1000);
  // The sessions cover both unsettled statuses with and without a composite, two settled statuses,
  // and one session of the other event. For review and capturing the composite decides: with one
  // the session is kept, without one it is cancelled.
  const auto review = rig.session(rig.event.id, 2000, "review", true);
  const auto capturing = rig.session(rig.event.id, 3000, "capturing");
  const auto capturing_done = rig.session(rig.event.id, 3500, "capturing", true);
  const auto review_bare = rig.session(rig.event.id, 3600, "review");
  const auto printed = rig.session(rig.event.id, 4000, "printed", true);
  const auto deleted = rig.session(rig.event.id, 4100, "deleted", true);
  const auto foreign = rig.session(rig.other.id, 2000, "review", true);
  // Taken just before the call, to show that finished_at is the time of settling and not a time
  // from the session or the run.
  const std::int64_t before = util::now_ms();
  ASSERT_TRUE(close_interrupted(*rig.cat.db, rig.event.id));
  EXPECT_EQ(rig.run(open).ended_at, 31000);
  EXPECT_EQ(rig.run(quiet).ended_at, 50000);
  EXPECT_FALSE(rig.run(elsewhere).ended_at);
  const std::pair<std::int64_t, SessionStatus> want[] = {
      {review, SessionStatus::Kept},         {capturing, SessionStatus::Cancelled},
      {capturing_done, SessionStatus::Kept}, {review_bare, SessionStatus::Cancelled},
      {printed, SessionStatus::Printed},     {deleted, SessionStatus::Deleted},
      {foreign, SessionStatus::Review},
  };
  for (const auto& [id, status] : want) {
    const auto s = *get_session(*rig.cat.db, id);
    EXPECT_EQ(s.status, status) << id;
    if (id == review || id == capturing) {
      ASSERT_TRUE(s.finished_at);
      EXPECT_GE(*s.finished_at, before);
    }
    // The raw SQL set no finish time for these two, so a value here would mean that closing had
    // touched a settled session or another event's session.
    if (id == printed || id == foreign) {
      EXPECT_FALSE(s.finished_at);
    }
  }
  // The first run adds 31000 - 1000 = 30000 and the quiet one 50000 - 50000 = 0.
  EXPECT_EQ(get_event(*rig.cat.db, rig.event.id)->counters.run_ms, 30000);
}

TEST(BoothRuns, TheLogGroupsSessionsByTheRunTheyStartedIn) {
  Rig rig;
  // An event id without rows gives an empty log rather than an error.
  EXPECT_EQ(json::dump(event_log(*rig.cat.db, 999)->to_json()), R"({"runs":[],"earlier":[]})");
  const auto first = *start_run(*rig.cat.db, rig.event.id, at(10, 0));
  rig.sql(fmt::format("UPDATE booth_runs SET ended_at = {0}, last_seen = {0} WHERE id = {1}", at(10, 30), first));
  (void)*start_run(*rig.cat.db, rig.event.id, at(11, 0));
  // The start times sit on and around the run limits. 9:50 is before the first run and goes to the
  // earlier list, 10:30 still belongs to the run that ended at that moment, and 11:00 belongs to
  // the run that began then.
  const auto s0950 = rig.session(rig.event.id, at(9, 50), "saved", true);
  const auto s1015 = rig.session(rig.event.id, at(10, 15), "printed", true);
  const auto s1030 = rig.session(rig.event.id, at(10, 30), "deleted", true);
  const auto s1100 = rig.session(rig.event.id, at(11, 0), "kept", true);
  const auto s1105a = rig.session(rig.event.id, at(11, 5), "odd status");
  const auto s1105b = rig.session(rig.event.id, at(11, 5), "capturing");
  // Falls within the first run's time but belongs to the other event, so its id must not show up
  // in this log.
  rig.session(rig.other.id, at(10, 15), "saved", true);
  const auto log = event_log(*rig.cat.db, rig.event.id);
  ASSERT_TRUE(log);
  const auto ids = [](const std::vector<LoggedSession>& list) {
    std::vector<std::int64_t> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  };
  ASSERT_EQ(log->runs.size(), 2u);
  EXPECT_EQ(log->runs[0].started_at, at(11, 0));
  EXPECT_FALSE(log->runs[0].ended_at);
  // Newest first, and of the two sessions that started at 11:05 the one created later comes first.
  EXPECT_EQ(ids(log->runs[0].sessions), (std::vector<std::int64_t>{s1105b, s1105a, s1100}));
  EXPECT_EQ(ids(log->runs[1].sessions), (std::vector<std::int64_t>{s1030, s1015}));
  EXPECT_EQ(ids(log->earlier), std::vector<std::int64_t>{s0950});
  // A stored text that is no known status is read as Failed, so one odd row does not spoil the
  // log.
  EXPECT_EQ(log->runs[0].sessions[1].status, SessionStatus::Failed);
  const json::Json j = log->to_json();
  EXPECT_EQ(
      json::dump(j["earlier"]),
      fmt::format(R"([{{"id":{},"number":1,"status":"saved","startedAt":{},"finishedAt":null,"photos":0,"prints":0}}])",
                  s0950, at(9, 50)));
  EXPECT_EQ(json::dump(j["runs"][1]["endedAt"]), std::to_string(at(10, 30)));
  EXPECT_EQ(json::dump(j["runs"][1]["lastSeen"]), std::to_string(at(10, 30)));
  EXPECT_EQ(log->runs[0].last_seen, at(11, 0));
}

TEST(BoothRuns, OpenRunsNameTheirEventAndTheSessionTheyCutShort) {
  Rig rig;
  EXPECT_EQ(open_runs(*rig.cat.db), std::vector<OpenRun>{});
  // This run is ended before the list is read, so the event must appear with its 10:00 run alone.
  const auto ended = *start_run(*rig.cat.db, rig.event.id, at(9, 0));
  ASSERT_TRUE(end_run(*rig.cat.db, ended));
  const auto open = *start_run(*rig.cat.db, rig.event.id, at(10, 0));
  rig.sql(fmt::format("UPDATE booth_runs SET last_seen = {} WHERE id = {}", at(10, 40), open));
  (void)*start_run(*rig.cat.db, rig.other.id, at(8, 0));
  rig.session(rig.event.id, at(9, 30), "capturing");  // before the open run: not its
  rig.session(rig.event.id, at(10, 10), "printed", true);
  const auto cut = rig.session(rig.event.id, at(10, 35), "capturing");
  // The two objects hold no keys, yet they count as two photos in the expected CutShort. The
  // doubled braces are how fmt writes a single one.
  rig.sql(fmt::format(R"(UPDATE booth_sessions SET photos_json = '[{{}},{{}}]' WHERE id = {})", cut));
  const auto runs = open_runs(*rig.cat.db);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 2u);
  // The cut session has number 3 because it is the third one created for this event, after those
  // of 9:30 and 10:10.
  EXPECT_EQ((*runs)[0], (OpenRun{rig.event.id, "Party", at(10, 0), at(10, 40), CutShort{cut, 3, 2}}));
  EXPECT_EQ((*runs)[1], (OpenRun{rig.other.id, "Other", at(8, 0), at(8, 0), std::nullopt}));
  EXPECT_EQ(json::dump((*runs)[0].to_json()),
            fmt::format(R"({{"eventId":{},"eventName":"Party","startedAt":{},"lastSeen":{},)"
                        R"("session":{{"id":{},"number":3,"photos":2}}}})",
                        rig.event.id, at(10, 0), at(10, 40), cut));
  // The next start settles it: nothing open is left of that event.
  ASSERT_TRUE(close_interrupted(*rig.cat.db, rig.event.id));
  // Closing works on one event, so the open run of the other event stays in the list.
  ASSERT_EQ(open_runs(*rig.cat.db)->size(), 1u);
  EXPECT_EQ(get_session(*rig.cat.db, cut)->status, SessionStatus::Cancelled);
}

}  // namespace runs_test
}  // namespace bfx_core::booth::store
