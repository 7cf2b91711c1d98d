// A thin layer over SQLite connections and statements, errors as CoreError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace bfx_core::db {

class Connection;

// Converts the last error of a connection (SQLite's own text).
CoreError sqlite_error(sqlite3* handle);

// One prepared statement. Owned statements are finalised on destruction;
// cached ones are reset and handed back to their connection's cache.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, std::uint32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds the arguments to parameters 1, 2, ...
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances one row: true for a row, false when done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Status run();
  // Number of rows changed by the last run of this connection.
  std::int64_t changes() const;
  void reset();

  bool is_null(int column) const;
  std::int64_t column_i64(int column) const;
  double column_f64(int column) const;
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;
  std::optional<std::int64_t> column_opt_i64(int column) const;
  std::optional<double> column_opt_f64(int column) const;
  std::optional<std::string> column_opt_text(int column) const;
  // SQLite's storage class of the column's value in the current row.
  int column_type(int column) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, Connection* cache_owner, std::string cache_key);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  Connection* cache_owner_ = nullptr;  // non-null for cached statements
  std::string cache_key_;
  bool bind_failed_ = false;
  int bind_error_ = 0;
};

class Connection {
 public:
  static constexpr std::size_t kStatementCacheCapacity = 64;

  // flags: SQLite open flags (0x8046 writer, 0x8041 reader).
  static Result<Connection> open(const std::filesystem::path& path, int flags);
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A statement prepared for this call only.
  Result<Statement> prepare(std::string_view sql);
  // A statement from the connection's bounded LRU cache, for statements that
  // run very often; it goes back to the cache when released.
  Result<Statement> prepare_cached(std::string_view sql);
  // Runs one or more statements with no parameters.
  Status execute_batch(std::string_view sql);
  // Prepares, binds and runs one statement; returns the changed row count.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare_cached(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(args...);
    if (auto ok = stmt->run(); !ok) return fail(ok.error());
    return changes();
  }
  // One row mapped by `map(const Statement&)`; no row is the missing-row NotFound.
  template <class F, class... Args>
  auto query_row(std::string_view sql, F&& map, const Args&... args)
      -> Result<std::invoke_result_t<F, const Statement&>> {
    auto stmt = prepare_cached(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(args...);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(CoreError::missing_row());
    return map(*stmt);
  }
  // Every row mapped by `map(const Statement&)`.
  template <class F, class... Args>
  auto query_all(std::string_view sql, F&& map, const Args&... args)
      -> Result<std::vector<std::invoke_result_t<F, const Statement&>>> {
    std::vector<std::invoke_result_t<F, const Statement&>> out;
    auto stmt = prepare_cached(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(args...);
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      out.push_back(map(*stmt));
    }
    return out;
  }

  // Statements held by the cache now (at most kStatementCacheCapacity).
  std::size_t cached_statements() const { return cache_.size(); }
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // True while a transaction is open.
  bool in_transaction() const;
  sqlite3* raw() const { return handle_; }

 private:
  friend class Statement;
  void give_back(std::string key, sqlite3_stmt* stmt);
  void clear_cache();

  sqlite3* handle_ = nullptr;
  // Least recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
  std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> cache_index_;
};

}  // namespace bfx_core::db
