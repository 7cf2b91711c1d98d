/*
 * Checks a column's storage class before fetching its value, so SQLite's silent conversions never
 * hide a wrong type. Each typed reader passes accept the classes it allows, then fetches through
 * the Statement. A refused column yields a zero, an empty value or nullopt, which looks like real
 * data, so results count only once ok() has been checked.
 */
#include "core/db/row.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace bfx_core::db {

namespace {
const char* class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}
}  // namespace

// Tests the actual class against the allowed ones and records the first mismatch. With a NULL in
// column 2 named id, i64(2) leaves "Invalid column type Null at index: 2, name: id (expected
// integer)".
bool RowReader::accept(int column, bool allow_integer, bool allow_float, bool allow_text, bool allow_blob,
                       bool allow_null, const char* wanted) {
  // Keeps the first error: a later mismatch must not replace the one that explains the failure.
  if (error_) return false;
  const int type = row_.column_type(column);
  const bool fits = (type == SQLITE_INTEGER && allow_integer) || (type == SQLITE_FLOAT && allow_float) ||
                    (type == SQLITE_TEXT && allow_text) || (type == SQLITE_BLOB && allow_blob) ||
                    (type == SQLITE_NULL && allow_null);
  if (!fits) {
    const char* name = sqlite3_column_name(row_.raw(), column);
    error_ = CoreError::sqlite(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                           class_name(type), column, name ? name : "?", wanted));
  }
  return fits;
}

std::int64_t RowReader::i64(int c) {
  return accept(c, true, false, false, false, false, "integer") ? row_.column_i64(c) : 0;
}
std::optional<std::int64_t> RowReader::opt_i64(int c) {
  // accept runs before the null test so that a wrong class is recorded; nullopt alone does not
  // tell a NULL from a refusal.
  if (!accept(c, true, false, false, false, true, "integer or null") || row_.is_null(c)) return std::nullopt;
  return row_.column_i64(c);
}
// An integer 3 is read as 3.0, converted by SQLite.
double RowReader::f64(int c) { return accept(c, true, true, false, false, false, "real") ? row_.column_f64(c) : 0.0; }
std::optional<double> RowReader::opt_f64(int c) {
  if (!accept(c, true, true, false, false, true, "real or null") || row_.is_null(c)) return std::nullopt;
  return row_.column_f64(c);
}
std::string RowReader::text(int c) {
  return accept(c, false, false, true, false, false, "text") ? row_.column_text(c) : std::string();
}
std::optional<std::string> RowReader::opt_text(int c) {
  if (!accept(c, false, false, true, false, true, "text or null") || row_.is_null(c)) return std::nullopt;
  return row_.column_text(c);
}
std::optional<std::string_view> RowReader::opt_text_view(int c) {
  if (!accept(c, false, false, true, false, true, "text or null") || row_.is_null(c)) return std::nullopt;
  // The text pointer is fetched before the byte count, because fetching it may convert the value
  // and change its length.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row_.raw(), c));
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(row_.raw(), c)));
}
// A refused column reads as 0 and so as false; 2 reads as true.
bool RowReader::boolean(int c) { return i64(c) != 0; }
std::optional<bool> RowReader::opt_boolean(int c) {
  auto v = opt_i64(c);
  if (!v) return std::nullopt;
  return *v != 0;
}
std::vector<std::uint8_t> RowReader::blob(int c) {
  return accept(c, false, false, false, true, false, "blob") ? row_.column_blob(c) : std::vector<std::uint8_t>();
}
std::optional<std::vector<std::uint8_t>> RowReader::opt_blob(int c) {
  if (!accept(c, false, false, false, true, true, "blob or null") || row_.is_null(c)) return std::nullopt;
  return row_.column_blob(c);
}

}  // namespace bfx_core::db
