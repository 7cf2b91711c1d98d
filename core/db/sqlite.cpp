/*
 * Wraps SQLite handles so that each statement and connection has one owner that frees it. A
 * statement from prepare is finalized when released, while one from prepare_cached returns to its
 * connection's cache for reuse. Bind failures are held back until step reports them, so binds can
 * be chained without checks. The connection must stay alive and at the same address while a cached
 * statement is out, since that statement keeps a pointer to it.
 */
#include "core/db/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace bfx_core::db {

CoreError sqlite_error(sqlite3* handle) {
  // Without a handle there is no message to ask for; SQLite leaves it null when it could not
  // allocate one.
  if (!handle) return CoreError::database("out of memory");
  return CoreError::sqlite(sqlite3_errmsg(handle));
}

Statement::Statement(sqlite3_stmt* stmt, Connection* cache_owner, std::string cache_key)
    : stmt_(stmt), cache_owner_(cache_owner), cache_key_(std::move(cache_key)) {}

// The source is left with a null stmt_, so its destructor releases nothing and the handle keeps a
// single owner.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_owner_(std::exchange(other.cache_owner_, nullptr)),
      cache_key_(std::move(other.cache_key_)),
      bind_failed_(other.bind_failed_),
      bind_error_(other.bind_error_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is returned or finalized first, or its handle would be lost.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_owner_ = std::exchange(other.cache_owner_, nullptr);
    cache_key_ = std::move(other.cache_key_);
    bind_failed_ = other.bind_failed_;
    bind_error_ = other.bind_error_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (cache_owner_) {
    // Reset ends any unfinished read and clearing drops the old values, so the next borrower of
    // this SQL starts without leftovers.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_owner_->give_back(std::move(cache_key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_owner_ = nullptr;
}

namespace {
// Keeps only the first failing code of a chain of binds.
void note_bind(int rc, bool& failed, int& error) {
  if (rc != SQLITE_OK && !failed) {
    failed = true;
    error = rc;
  }
}
}  // namespace

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value), bind_failed_, bind_error_);
  return *this;
}
Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value), bind_failed_, bind_error_);
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before step.
  note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), bind_failed_,
            bind_error_);
  return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
  note_bind(sqlite3_bind_null(stmt_, index), bind_failed_, bind_error_);
  return *this;
}
Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  note_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT), bind_failed_, bind_error_);
  return *this;
}

// True means a row is ready to read, false that the statement has finished. After a failed bind
// nothing is executed until reset clears the flag.
Result<bool> Statement::step() {
  if (bind_failed_) return fail(CoreError::sqlite(sqlite3_errstr(bind_error_)));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, while the connection still holds the message of the
  // failed step.
  CoreError e = sqlite_error(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return fail(std::move(e));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

// The count belongs to the connection's latest insert, update or delete, so read it before another
// write runs.
std::int64_t Statement::changes() const { return sqlite3_changes64(sqlite3_db_handle(stmt_)); }
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // bind_error_ may keep its old code, as it is read only while bind_failed_ is set.
  bind_failed_ = false;
}

bool Statement::is_null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
int Statement::column_type(int c) const { return sqlite3_column_type(stmt_, c); }
std::int64_t Statement::column_i64(int c) const { return sqlite3_column_int64(stmt_, c); }
double Statement::column_f64(int c) const { return sqlite3_column_double(stmt_, c); }
std::string Statement::column_text(int c) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
  if (!p) return {};
  // The explicit length keeps any zero bytes inside the text.
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)));
}
std::vector<std::uint8_t> Statement::column_blob(int c) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, c));
  const int n = sqlite3_column_bytes(stmt_, c);
  // SQLite returns a null pointer for a zero-length blob, so that case and NULL both give an empty
  // vector.
  if (!p || n <= 0) return {};
  return std::vector<std::uint8_t>(p, p + n);
}
std::optional<std::int64_t> Statement::column_opt_i64(int c) const {
  if (is_null(c)) return std::nullopt;
  return column_i64(c);
}
std::optional<double> Statement::column_opt_f64(int c) const {
  if (is_null(c)) return std::nullopt;
  return column_f64(c);
}
std::optional<std::string> Statement::column_opt_text(int c) const {
  if (is_null(c)) return std::nullopt;
  return column_text(c);
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is taken before the close; a failed open can still
    // leave a handle that needs closing.
    CoreError e = handle ? sqlite_error(handle) : CoreError::sqlite(sqlite3_errstr(rc));
    sqlite3_close_v2(handle);
    return fail(std::move(e));
  }
  // Results stay primary codes: a unique violation comes back as 19, not as the extended 2067.
  sqlite3_extended_result_codes(handle, 0);
  Connection c;
  c.handle_ = handle;
  return c;
}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      cache_(std::move(other.cache_)),
      cache_index_(std::move(other.cache_index_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Cached statements are finalized before their connection is closed.
    clear_cache();
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::move(other.cache_);
    cache_index_ = std::move(other.cache_index_);
  }
  return *this;
}

Connection::~Connection() {
  clear_cache();
  if (handle_) sqlite3_close_v2(handle_);
}

void Connection::clear_cache() {
  for (auto& [key, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  cache_index_.clear();
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(handle_));
  // SQL that is blank or only a comment compiles successfully to no statement.
  if (!stmt) return fail(CoreError::database("empty statement"));
  return Statement(stmt, nullptr, {});
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_index_.find(key); it != cache_index_.end()) {
    sqlite3_stmt* stmt = it->second->second;
    // A borrowed statement leaves the cache, so two users of the same SQL never share one cursor.
    // The list entry goes first, while the index still holds its iterator.
    cache_.erase(it->second);
    cache_index_.erase(it);
    return Statement(stmt, this, std::move(key));
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(handle_));
  if (!stmt) return fail(CoreError::database("empty statement"));
  return Statement(stmt, this, std::move(key));
}

void Connection::give_back(std::string key, sqlite3_stmt* stmt) {
  if (cache_index_.contains(key)) {  // a second copy was borrowed meanwhile
    sqlite3_finalize(stmt);
    return;
  }
  // New returns go to the back and lookups remove entries, so the front is the one unused for
  // longest.
  cache_.emplace_back(key, stmt);
  cache_index_.emplace(std::move(key), std::prev(cache_.end()));
  while (cache_.size() > kStatementCacheCapacity) {
    sqlite3_finalize(cache_.front().second);
    // The index entry is erased by the front's key, which pop_front then destroys.
    cache_index_.erase(cache_.front().first);
    cache_.pop_front();
  }
}

Status Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a zero-terminated string, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message is copied before being freed; SQLite allocated it.
    std::string m = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(CoreError::sqlite(std::move(m)));
  }
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(handle_); }
// Autocommit is off from BEGIN until the commit or rollback.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle_) == 0; }

}  // namespace bfx_core::db
