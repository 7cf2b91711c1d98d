#include "core/db/database.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include "core/db/migrations.hpp"
#include "core/log.hpp"

namespace bfx_core::db {

namespace detail {

CoreError misuse(const char* what) {
  log::error("bfx_core::db", "catalog misuse", {{"what", what}});
#ifndef NDEBUG
  std::fprintf(stderr, "catalog misuse: %s\n", what);
  std::abort();
#endif
  return CoreError::other(std::string("catalog misuse: ") + what);
}

ThreadUse& thread_use() {
  thread_local ThreadUse use;
  return use;
}

}  // namespace detail

namespace {
constexpr int kWriterFlags = 0x8046;  // READWRITE | CREATE | URI | NOMUTEX
constexpr int kReaderFlags = 0x8041;  // READONLY | URI | NOMUTEX

// Every commit empties the page cache of the other connections, so during
// processing nearly every read starts cold. Mapped, the catalog's pages are
// read in place from the system's file cache that all connections share,
// instead of being copied into each connection's cache one read at a time
// (a first read of the whole library took about a third of the time).
// Writes still go through the log. The map covers catalogs up to this size;
// beyond it pages are read as before.
Status map_catalog(Connection& c) { return c.execute_batch("PRAGMA mmap_size = " + std::to_string(kMapBytes)); }

Status set_busy(Connection& c) {
  if (sqlite3_busy_timeout(c.raw(), 10000) != SQLITE_OK) return fail(sqlite_error(c.raw()));
  return {};
}
}  // namespace

Status configure(Connection& c) {
  if (auto ok = set_busy(c); !ok) return ok;
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON",
                             "PRAGMA temp_store = MEMORY", "PRAGMA cache_size = -16000"}) {
    if (auto ok = c.execute_batch(pragma); !ok) return ok;
  }
  return map_catalog(c);
}

// A reader's sorts (the photo list by score, the best shots) keep their
// rows in one growing block only while temporary data may go to a file: with
// temporary data held in memory SQLite allocates every sorted row on its own,
// which made those lists a third slower than the same statement elsewhere.
// A sort still stays in memory up to the cache size; only a larger one is
// written to a temporary file, deleted as it closes.
Status configure_reader(Connection& c) {
  if (auto ok = set_busy(c); !ok) return ok;
  for (const char* pragma : {"PRAGMA temp_store = FILE", "PRAGMA cache_size = -8000"}) {
    if (auto ok = c.execute_batch(pragma); !ok) return ok;
  }
  return map_catalog(c);
}

Status check_integrity(Connection& c) {
  auto text = c.query_row("PRAGMA quick_check(1)", [](const Statement& s) { return s.column_text(0); });
  if (!text) return fail(text.error());
  if (*text != "ok") return fail(CoreError::database("catalog integrity check failed: " + *text));
  return {};
}

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(CoreError::io(path.parent_path(), ec));
  }
  std::shared_ptr<Database> db(new Database());
  db->path_ = path;
  auto writer = Connection::open(path, kWriterFlags);
  if (!writer) return fail(writer.error());
  db->writer_ = std::move(*writer);
  if (auto ok = configure(db->writer_); !ok) return fail(ok.error());
  if (auto ok = migrations::apply(db->writer_); !ok) {
    return fail(CoreError::database("catalog migration failed: " + ok.error().text()));
  }
  if (auto ok = migrations::add_lookup_indexes(db->writer_); !ok) return fail(ok.error());
  if (auto ok = check_integrity(db->writer_); !ok) return fail(ok.error());
  for (int i = 0; i < kReaderCount; ++i) {
    auto reader = Connection::open(path, kReaderFlags);
    if (!reader) return fail(reader.error());
    if (auto ok = configure_reader(*reader); !ok) return fail(ok.error());
    db->pool_.push_back(std::make_unique<Connection>(std::move(*reader)));
  }
  auto watcher = Connection::open(path, kReaderFlags);
  if (!watcher) return fail(watcher.error());
  if (auto ok = configure_reader(*watcher); !ok) return fail(ok.error());
  db->watcher_ = std::make_unique<Connection>(std::move(*watcher));
  return db;
}

namespace {

using WatchClock = std::chrono::steady_clock;

// Every commit made through a Database of this process, so that a change the
// program made is seen by the very next call without asking SQLite.
std::atomic<std::uint64_t> g_commits{0};

std::int64_t ticks(std::chrono::milliseconds every) {
  return std::chrono::duration_cast<WatchClock::duration>(every).count();
}

}  // namespace

void Database::count_commit() noexcept { g_commits.fetch_add(1, std::memory_order_acq_rel); }

void Database::set_outside_look(std::chrono::milliseconds every) {
  std::lock_guard lock(watch_mutex_);
  look_every_.store(ticks(every), std::memory_order_release);
  next_look_.store(WatchClock::now().time_since_epoch().count() + ticks(every), std::memory_order_release);
}

std::uint64_t Database::generation() {
  // Read first: a commit of this process that ended before this call is in it.
  const std::uint64_t own = g_commits.load(std::memory_order_acquire);
  const std::int64_t now = WatchClock::now().time_since_epoch().count();
  if (now >= next_look_.load(std::memory_order_acquire)) look_outside(now);
  return own + outside_.load(std::memory_order_acquire);
}

void Database::look_outside(std::int64_t now) {
  std::unique_lock lock(watch_mutex_, std::defer_lock);
  if (look_every_.load(std::memory_order_acquire) == 0) {
    // Looks are numbered as they begin: one begun after this call began, and
    // ended, saw every commit this call must see, so callers at the same
    // moment share one look.
    const std::uint64_t arrived = looks_begun_.load(std::memory_order_acquire);
    lock.lock();
    if (last_look_ > arrived) return;
  } else if (!lock.try_lock() || now < next_look_.load(std::memory_order_acquire)) {
    // Looking now and then, a caller finding the look under way goes on with what is known.
    return;
  }
  const std::uint64_t look = looks_begun_.fetch_add(1, std::memory_order_acq_rel) + 1;
  auto version = watcher_->query_row("PRAGMA data_version", [](const Statement& s) { return s.column_i64(0); });
  // A look that fails says nothing: counted as a change, so nothing read
  // before it is taken as current.
  if (!version || !data_version_ || *version != *data_version_) outside_.fetch_add(1, std::memory_order_acq_rel);
  data_version_ = version ? std::optional(*version) : std::nullopt;
  last_look_ = look;
  next_look_.store(now + look_every_.load(std::memory_order_acquire), std::memory_order_release);
}

Result<Connection*> Database::borrow() {
  std::unique_lock lock(pool_mutex_);
  if (pool_.empty() && detail::thread_use().readers > 0) {
    return fail(detail::misuse("waiting for a catalog reader while holding one"));
  }
  available_.wait(lock, [this] { return !pool_.empty(); });
  Connection* c = pool_.back().release();
  pool_.pop_back();
  return c;
}

void Database::give_back(Connection* connection) {
  {
    std::lock_guard lock(pool_mutex_);
    pool_.emplace_back(connection);
  }
  available_.notify_one();
}

Result<std::int64_t> Database::secure_delete_on() {
  auto previous = writer_.query_row("PRAGMA secure_delete", [](const Statement& s) { return s.column_i64(0); });
  if (!previous) return previous;
  if (auto ok = writer_.execute_batch("PRAGMA secure_delete = 1"); !ok) return fail(ok.error());
  return previous;
}

void Database::roll_back_if_open() noexcept {
  if (!writer_.in_transaction()) return;
  if (auto ok = writer_.execute_batch("ROLLBACK"); !ok) {
    log::warn("bfx_core::db", "could not roll back a catalog write", {{"error", ok.error()}});
  }
}

void Database::restore_secure_delete(std::int64_t previous) {
  auto ok = writer_.execute_batch("PRAGMA secure_delete = " + std::to_string(previous));
  if (!ok) log::warn("bfx_core::db", "could not restore secure_delete", {{"error", ok.error()}});
}

void Database::checkpoint_after_scrub() {
  auto busy = writer_.query_row("PRAGMA wal_checkpoint(TRUNCATE)", [](const Statement& s) { return s.column_i64(0); });
  if (!busy) {
    log::warn("bfx_core::db", "could not checkpoint the catalog after removing data", {{"error", busy.error()}});
  } else if (*busy != 0) {
    log::warn("bfx_core::db", "the catalog's log could not be emptied now; it is on the next checkpoint");
  }
}

}  // namespace bfx_core::db
