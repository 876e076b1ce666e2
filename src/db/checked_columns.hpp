#pragma once

// Column reads that refuse a value of the wrong storage class instead of
// silently coercing it, so a damaged row fails its read as a database error.

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.hpp"

namespace plax::db_columns {

inline std::string_view storage_class_name(int type) {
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

inline sqlite::Error invalid_column_type(const sqlite::Statement& row, int index) {
  return sqlite::Error{SQLITE_MISMATCH,
                       fmt::format("Invalid column type {} at index: {}, name: {}",
                                   storage_class_name(sqlite3_column_type(row.raw(), index)), index,
                                   row.column_name(index))};
}

inline sqlite::Result<int64_t> read_int64(const sqlite::Statement& row, int index) {
  if (sqlite3_column_type(row.raw(), index) != SQLITE_INTEGER) {
    return std::unexpected(invalid_column_type(row, index));
  }
  return row.column_int64(index);
}

inline sqlite::Result<std::optional<int64_t>> read_optional_int64(const sqlite::Statement& row,
                                                                  int index) {
  if (row.column_is_null(index)) return std::optional<int64_t>{};
  auto value = read_int64(row, index);
  if (!value) return std::unexpected(value.error());
  return std::optional<int64_t>{*value};
}

/// A flag stored as an integer; it must fit a signed 32-bit value, non-zero is true.
inline sqlite::Result<bool> read_bool(const sqlite::Statement& row, int index) {
  auto value = read_int64(row, index);
  if (!value) return std::unexpected(value.error());
  if (*value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return std::unexpected(sqlite::Error{
        SQLITE_RANGE, fmt::format("Integral value out of range at index {}: {}", index, *value)});
  }
  return *value != 0;
}

inline sqlite::Result<std::string> read_text(const sqlite::Statement& row, int index) {
  if (sqlite3_column_type(row.raw(), index) != SQLITE_TEXT) {
    return std::unexpected(invalid_column_type(row, index));
  }
  return row.column_text(index);
}

inline sqlite::Result<std::optional<std::string>> read_optional_text(const sqlite::Statement& row,
                                                                     int index) {
  if (row.column_is_null(index)) return std::optional<std::string>{};
  auto value = read_text(row, index);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>{std::move(*value)};
}

/// Steps `statement` to the end and converts every row with `map_row(const Statement&)`,
/// which returns `sqlite::Result<T>`; the first row that fails to convert fails the whole read.
template <typename T, typename F>
sqlite::Result<std::vector<T>> read_all_rows(sqlite::Statement& statement, F&& map_row) {
  std::vector<T> rows;
  while (true) {
    auto has_row = statement.step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return rows;
    auto row = map_row(static_cast<const sqlite::Statement&>(statement));
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
}

/// Steps `statement` once and converts the row, if any.
template <typename T, typename F>
sqlite::Result<std::optional<T>> read_optional_row(sqlite::Statement& statement, F&& map_row) {
  auto has_row = statement.step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::optional<T>{};
  auto row = map_row(static_cast<const sqlite::Statement&>(statement));
  if (!row) return std::unexpected(row.error());
  return std::optional<T>{std::move(*row)};
}

}  // namespace plax::db_columns
