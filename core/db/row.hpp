// Strict reading of one result row: a column must hold the storage class that
// its reader expects (a NULL only where the reader is optional). The first
// column that does not fit is kept as the row's error and later reads are
// skipped, so a mapping reads its fields plainly and checks once at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
  // An integer; non-zero is true.
  bool boolean(int column);
  std::optional<bool> opt_boolean(int column);
  std::optional<std::vector<std::uint8_t>> opt_blob(int column);
  bool is_null(int column) const { return row_.is_null(column); }

  bool ok() const { return !error_; }
  // The first column that could not be read, as a Database error.
  const std::optional<CoreError>& error() const { return error_; }

 private:
  // True when the column holds one of the wanted classes (or NULL where allowed).
  bool accept(int column, bool allow_integer, bool allow_float, bool allow_text, bool allow_blob, bool allow_null,
              const char* wanted);

  const Statement& row_;
  std::optional<CoreError> error_;
};

}  // namespace bfx_core::db
