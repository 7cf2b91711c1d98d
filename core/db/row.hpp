// Strict reading of one result row: a column must hold the storage class that
// its reader expects (a NULL only where the reader is optional). The first
// column that does not fit is kept as the row's error and later reads are
// skipped, so a mapping reads its fields plainly and checks once at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace bfx_core::db {

class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  std::int64_t i64(int column);
  std::optional<std::int64_t> opt_i64(int column);
  // Integers are accepted where a float is read.
  double f64(int column);
  std::optional<double> opt_f64(int column);
  std::string text(int column);
  std::optional<std::string> opt_text(int column);
  // A text without a copy, valid until the statement steps again (a large
  // column read once per row of a long walk).
  std::optional<std::string_view> opt_text_view(int column);
  // An integer; non-zero is true.
  bool boolean(int column);
  std::optional<bool> opt_boolean(int column);
  std::optional<std::vector<std::uint8_t>> opt_blob(int column);
  bool is_null(int column) const { return row_.is_null(column); }
  std::vector<std::uint8_t> blob(int column);

  // Reading by order: each read takes the next column, so a mapping lists
  // its members in the order of the statement's columns and counts nothing.
  // The member's type picks the reader (an optional allows NULL; a pair or a
  // tuple reads as many columns as it holds).
  template <class... Ts>
  RowReader& into(Ts&... out) {
    (read_next(out), ...);
    return *this;
  }
  template <class T>
  T next() {
    T value{};
    read_next(value);
    return value;
  }
  // Passes over columns the mapping reads no value from.
  RowReader& skip(int columns = 1) {
    next_ += columns;
    return *this;
  }

  bool ok() const { return !error_; }
  // The first column that could not be read, as a Database error.
  const std::optional<CoreError>& error() const { return error_; }

 private:
  // True when the column holds one of the wanted classes (or NULL where allowed).
  bool accept(int column, bool allow_integer, bool allow_float, bool allow_text, bool allow_blob, bool allow_null,
              const char* wanted);

  void read_next(std::int64_t& out) { out = i64(next_++); }
  void read_next(std::optional<std::int64_t>& out) { out = opt_i64(next_++); }
  void read_next(double& out) { out = f64(next_++); }
  void read_next(std::optional<double>& out) { out = opt_f64(next_++); }
  void read_next(std::string& out) { out = text(next_++); }
  void read_next(std::optional<std::string>& out) { out = opt_text(next_++); }
  void read_next(std::optional<std::string_view>& out) { out = opt_text_view(next_++); }
  void read_next(bool& out) { out = boolean(next_++); }
  void read_next(std::optional<bool>& out) { out = opt_boolean(next_++); }
  void read_next(std::vector<std::uint8_t>& out) { out = blob(next_++); }
  void read_next(std::optional<std::vector<std::uint8_t>>& out) { out = opt_blob(next_++); }
  // Several columns at once, in order.
  template <class A, class B>
  void read_next(std::pair<A, B>& out) {
    read_next(out.first);
    read_next(out.second);
  }
  template <class... Ts>
  void read_next(std::tuple<Ts...>& out) {
    std::apply([this](auto&... v) { (read_next(v), ...); }, out);
  }

  const Statement& row_;
  int next_ = 0;
  std::optional<CoreError> error_;
};

// A mapping that reads the row's columns, in order, into these members of a
// new T: db::read_all(c, sql, db::columns(&Face::id, &Face::x), ...).
template <class T, class... Ms>
auto columns(Ms T::*... members) {
  return [=](RowReader& r) {
    T out{};
    r.into((out.*members)...);
    return out;
  };
}

namespace detail {
// Steps through the rows of a prepared statement, mapping each strictly;
// stops after `limit` rows.
template <class F>
auto map_rows(Statement& stmt, F& map, std::size_t limit) -> Result<std::vector<std::invoke_result_t<F&, RowReader&>>> {
  std::vector<std::invoke_result_t<F&, RowReader&>> out;
  while (out.size() < limit) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) break;
    RowReader r(stmt);
    auto value = map(r);
    if (!r.ok()) return fail(*r.error());
    out.push_back(std::move(value));
  }
  return out;
}
}  // namespace detail

// Every row of `sql` bound with `args` (a cached statement), each mapped by
// `map(RowReader&)`; a column that does not read fails the whole read.
template <class F, class... Args>
auto read_all(Connection& c, std::string_view sql, F&& map, const Args&... args)
    -> Result<std::vector<std::invoke_result_t<F&, RowReader&>>> {
  auto stmt = c.prepare_cached(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(args...);
  return detail::map_rows(*stmt, map, static_cast<std::size_t>(-1));
}

// The first row of `sql` mapped as `read_all` does, or none when there is no row.
template <class F, class... Args>
auto read_first(Connection& c, std::string_view sql, F&& map, const Args&... args)
    -> Result<std::optional<std::invoke_result_t<F&, RowReader&>>> {
  auto stmt = c.prepare_cached(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(args...);
  auto rows = detail::map_rows(*stmt, map, 1);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<std::invoke_result_t<F&, RowReader&>>();
  return std::optional<std::invoke_result_t<F&, RowReader&>>(std::move(rows->front()));
}

// Streams the rows of `sql` (or of a statement already bound) through
// `visit(RowReader&)` without keeping them (a large project's photos); a
// column that does not read stops the walk with its error.
template <class F>
Status for_each(Statement& stmt, F&& visit) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    RowReader r(stmt);
    visit(r);
    if (!r.ok()) return fail(*r.error());
  }
}
template <class F, class... Args>
Status for_each(Connection& c, std::string_view sql, F&& visit, const Args&... args) {
  auto stmt = c.prepare_cached(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(args...);
  return for_each(*stmt, visit);
}

// Every row of a statement already bound (one whose text is made per call,
// so it is not cached), mapped as `read_all` does.
template <class F>
auto read_rows(Statement& stmt, F&& map) -> Result<std::vector<std::invoke_result_t<F&, RowReader&>>> {
  return detail::map_rows(stmt, map, static_cast<std::size_t>(-1));
}

// The first row of `sql` read strictly as one T (an optional allows NULL; a
// pair or a tuple takes as many columns); no row is the missing-row NotFound.
template <class T, class... Args>
Result<T> read_value(Connection& c, std::string_view sql, const Args&... args) {
  auto row = read_first(
      c, sql, [](RowReader& r) { return r.next<T>(); }, args...);
  if (!row) return fail(row.error());
  if (!*row) return fail(CoreError::missing_row());
  return std::move(**row);
}

// The first column of every row of `sql`, read strictly as a T.
template <class T, class... Args>
Result<std::vector<T>> read_values(Connection& c, std::string_view sql, const Args&... args) {
  return read_all(
      c, sql, [](RowReader& r) { return r.next<T>(); }, args...);
}

}  // namespace bfx_core::db
