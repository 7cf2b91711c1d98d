// The shared catalog handle: one writer connection, four pooled readers and
// one connection that only watches for commits (`generation`).
//
// Threading: any thread may call read, write and write_scrubbed. Writes are
// serialised by `writer_mutex_`; the pool is guarded by `pool_mutex_`, which
// is held only while a connection is taken or put back. An operation must not
// call write from inside write, nor wait for a reader while holding one when
// the pool is empty: both would block forever, so both are refused with an
// error (and abort debug builds).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace bfx_core::db {

inline constexpr int kSchemaVersion = 20;
inline constexpr int kReaderCount = 4;
// How long a commit of another process may go unseen by `Database::generation`:
// none, as a tool or a test writing the catalog beside the program expects.
inline constexpr std::chrono::milliseconds kOutsideLook{0};

// Every connection reads the catalog's pages through a memory map of up to
// this many bytes (the last of its settings), since every commit empties the
// other connections' page caches (see map_catalog in database.cpp). The price: an I/O error
// on the mapped file ends the process with a signal instead of an error,
// accepted for a catalog on the local disk.
inline constexpr std::int64_t kMapBytes = std::int64_t{1} << 30;

// Writer and reader connection settings, applied in this order.
Status configure(Connection& connection);
Status configure_reader(Connection& connection);
// "PRAGMA quick_check(1)"; any answer other than "ok" is a Database error.
Status check_integrity(Connection& connection);

namespace detail {
// Reports a misuse that would deadlock: aborts debug builds, returns the error otherwise.
CoreError misuse(const char* what);
struct ThreadUse {
  int readers = 0;
  bool writing = false;
};
ThreadUse& thread_use();
}  // namespace detail

class Database {
 public:
  // Opens (creating folders and file), migrates, checks and fills the pool.
  static Result<std::shared_ptr<Database>> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  // A number that stays the same between two calls only when no transaction
  // was committed to the catalog in between. What a caller read after one call
  // is still current while the number stays, so a cache of answers read from
  // the catalog may keep them under it. A commit made through any Database of
  // this process is counted as it ends, so a call made after it always sees
  // it; one made by another process is seen by a look at the data version of
  // a connection that only asks for it, at most `outside_look` after it (by
  // default at once: callers at the same moment share one look). Looking at
  // once reads the head of the log's shared index, which every commit of any
  // connection rewrites, without a lock or a call into SQLite; only where the
  // index is not mapped (or a write is under way) does it ask the data
  // version. With a longer `outside_look` the call takes no lock, one caller
  // making the look while the others go on.
  std::uint64_t generation();
  // How long another process's commit may go unseen by `generation`, from
  // now on (the next look is this long from now); zero looks on every call.
  void set_outside_look(std::chrono::milliseconds every);

  // Runs op(Connection&) on a borrowed read-only connection.
  template <class F>
  auto read(F&& op) -> std::invoke_result_t<F, Connection&> {
    using R = std::invoke_result_t<F, Connection&>;
    auto borrowed = borrow();
    if (!borrowed) return R(std::unexpect, borrowed.error());
    Connection* connection = *borrowed;
    detail::thread_use().readers++;
    struct Return {
      Database* db;
      Connection* c;
      ~Return() {
        detail::thread_use().readers--;
        db->give_back(c);
      }
    } give_back_on_exit{this, connection};
    return op(*connection);
  }

  // Runs op(Connection&) inside one BEGIN IMMEDIATE transaction on the writer.
  template <class F>
  auto write(F&& op) -> std::invoke_result_t<F, Connection&> {
    using R = std::invoke_result_t<F, Connection&>;
    if (detail::thread_use().writing) return R(std::unexpect, detail::misuse("nested catalog write"));
    std::lock_guard lock(writer_mutex_);
    return transact<R>(op);
  }

  // As write, with secure deletion on for the transaction and the log emptied afterwards.
  template <class F>
  auto write_scrubbed(F&& op) -> std::invoke_result_t<F, Connection&> {
    using R = std::invoke_result_t<F, Connection&>;
    if (detail::thread_use().writing) return R(std::unexpect, detail::misuse("nested catalog write"));
    std::lock_guard lock(writer_mutex_);
    auto previous = secure_delete_on();
    if (!previous) return R(std::unexpect, previous.error());
    // Restored also when op throws, so later writes are not all scrubbed.
    struct Restore {
      Database* db;
      std::int64_t previous;
      ~Restore() { db->restore_secure_delete(previous); }
    } restore{this, *previous};
    R outcome = transact<R>(op);
    if (outcome) checkpoint_after_scrub();
    return outcome;
  }

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() = default;

 private:
  Database() = default;

  template <class R, class F>
  R transact(F& op) {
    struct Writing {
      Writing() { detail::thread_use().writing = true; }
      ~Writing() { detail::thread_use().writing = false; }
    } writing;
    if (auto begun = writer_.execute_batch("BEGIN IMMEDIATE"); !begun) return R(std::unexpect, begun.error());
    // Whatever way op leaves (an error, an exception, a failed COMMIT), the
    // transaction must not stay open: every later write would be refused.
    struct RollBackIfOpen {
      Database* db;
      ~RollBackIfOpen() { db->roll_back_if_open(); }
    } roll_back{this};
    R outcome = op(writer_);
    if (!outcome) return outcome;
    auto committed = writer_.execute_batch("COMMIT");
    if (!committed) return R(std::unexpect, committed.error());
    count_commit();
    return outcome;
  }

  // Counts a commit of this process for every Database's `generation`.
  static void count_commit() noexcept;
  void look_outside(std::int64_t now);
  // Counts a change of the log's index head, once for all callers that saw it.
  void note_log_change();
  // ROLLBACK when the writer is still inside a transaction; a failure is logged.
  void roll_back_if_open() noexcept;
  Result<Connection*> borrow();
  void give_back(Connection* connection);
  Result<std::int64_t> secure_delete_on();
  void restore_secure_delete(std::int64_t previous);
  void checkpoint_after_scrub();

  std::filesystem::path path_;
  std::mutex writer_mutex_;
  Connection writer_;  // guarded by writer_mutex_
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<Connection>> pool_;  // guarded by pool_mutex_; used as a stack
  std::condition_variable available_;
  // Commits of other processes: counted by looks at the data version of a
  // connection that only ever asks for it, which changes with every commit
  // of any other connection.
  std::mutex watch_mutex_;
  std::unique_ptr<Connection> watcher_;        // guarded by watch_mutex_
  std::optional<std::int64_t> data_version_;   // guarded by watch_mutex_
  std::atomic<std::uint64_t> outside_{0};      // written under watch_mutex_
  std::atomic<std::uint64_t> looks_begun_{0};  // written under watch_mutex_
  std::uint64_t last_look_ = 0;                // guarded by watch_mutex_: the number of the last look ended
  std::atomic<std::int64_t> next_look_{0};     // steady clock ticks; written under watch_mutex_
  // The log's shared index as the watcher maps it (set at the open, mapped
  // while the watcher lives; none: the data version is asked instead), and
  // the last head counted: its salt and last frame, which differ after every
  // commit.
  const std::uint32_t* log_index_ = nullptr;
  std::atomic<std::uint64_t> log_seen_{0};  // written under watch_mutex_
  std::atomic<std::int64_t> look_every_{
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kOutsideLook).count()};  // steady clock ticks
};

}  // namespace bfx_core::db
