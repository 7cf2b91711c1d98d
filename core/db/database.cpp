#include "core/db/database.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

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

// The head of the write-ahead log's shared index (the "-shm" file of the
// unix VFS, as SQLite's walformat document lays it out): two copies of a
// 48-byte header, the second written first by a commit, then the first.
// Within one run of the log (one salt) every commit appends frames, so the
// last frame grows; a restart of the log raises the first salt. Their pair
// thus differs after every commit of any connection, of any process.
constexpr std::size_t kHeadWords = 12;
constexpr std::size_t kLastFrameWord = 4;  // mxFrame, at byte 16
constexpr std::size_t kSaltWord = 8;       // aSalt[0], at byte 32
constexpr std::size_t kInitByte = 12;      // isInit
constexpr int kIndexRegion = 32768;        // the size of the index's regions
// A head read while a commit was writing it: never equal to a real one.
constexpr std::uint64_t kHeadMoving = ~std::uint64_t{0};

// The index as the watcher's connection maps it. The mapping stays while
// the connection stays in WAL mode, that is for the Database's life. None
// where the file has no shared index (another VFS, or not in WAL mode).
const std::uint32_t* map_log_index(Connection& watcher) {
  // The index is mapped by the connection's first read.
  if (!watcher.query_row("PRAGMA data_version", [](const Statement& s) { return s.column_i64(0); })) return nullptr;
  auto mode = watcher.query_row("PRAGMA journal_mode", [](const Statement& s) { return s.column_text(0); });
  if (!mode || *mode != "wal") return nullptr;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(watcher.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
    return nullptr;
  }
  void volatile* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kIndexRegion, 0, &region) != SQLITE_OK || !region) return nullptr;
  return static_cast<const std::uint32_t*>(const_cast<void*>(region));
}

// The salt and last frame of a whole head; none while a commit writes it.
// Read as SQLite's readers do: the first copy, then the second, equal only
// when no write came between.
std::optional<std::uint64_t> log_head(const std::uint32_t* index) {
  std::uint32_t first[kHeadWords];
  std::uint32_t second[kHeadWords];
  for (std::size_t i = 0; i < kHeadWords; ++i) first[i] = __atomic_load_n(index + i, __ATOMIC_RELAXED);
  std::atomic_thread_fence(std::memory_order_acquire);
  for (std::size_t i = 0; i < kHeadWords; ++i) second[i] = __atomic_load_n(index + kHeadWords + i, __ATOMIC_RELAXED);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (std::memcmp(first, second, sizeof first) != 0) return std::nullopt;
  if (reinterpret_cast<const unsigned char*>(first)[kInitByte] == 0) return std::nullopt;
  return std::uint64_t{first[kSaltWord]} << 32 | first[kLastFrameWord];
}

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
  db->log_index_ = map_log_index(*db->watcher_);
  if (db->log_index_) {
    std::lock_guard lock(db->watch_mutex_);
    db->log_seen_.store(log_head(db->log_index_).value_or(kHeadMoving), std::memory_order_release);
  }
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
  if (log_index_ && look_every_.load(std::memory_order_acquire) == 0) {
    // A commit that ended before this call wrote the head first; one still
    // writing it counts as a change, seen again once it ends.
    const auto head = log_head(log_index_);
    if (!head || *head != log_seen_.load(std::memory_order_acquire)) note_log_change();
    return own + outside_.load(std::memory_order_acquire);
  }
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

void Database::note_log_change() {
  std::lock_guard lock(watch_mutex_);
  // Callers that saw the same change count it once: the first to come here.
  const std::uint64_t head = log_head(log_index_).value_or(kHeadMoving);
  if (head != kHeadMoving && head == log_seen_.load(std::memory_order_acquire)) return;
  outside_.fetch_add(1, std::memory_order_acq_rel);
  log_seen_.store(head, std::memory_order_release);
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
