#pragma once

// Small readers and an arrangement step for tests that look inside a SQLite file directly;
// each fails the test on an SQL error. Header-only so every test program can use it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.hpp"

namespace plax::test {

/// Every table, index, view and trigger with its SQL, in a stable order.
inline std::vector<std::string> schema_of(sqlite::Connection& db) {
  auto rows = db.query_all(
      "SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM sqlite_master "
      "WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY type, name",
      [](const sqlite::Statement& row) { return row.column<std::string>(0); });
  EXPECT_TRUE(rows) << rows.error().message;
  return rows ? *rows : std::vector<std::string>{};
}

/// The first column of every row of `sql`, as text.
inline std::vector<std::string> strings(sqlite::Connection& db, std::string_view sql) {
  auto rows =
      db.query_all(sql, [](const sqlite::Statement& row) { return row.column<std::string>(0); });
  EXPECT_TRUE(rows) << sql << ": " << rows.error().message;
  return rows ? *rows : std::vector<std::string>{};
}

/// The single integer `sql` answers; -1 after a failure.
inline int64_t scalar(sqlite::Connection& db, std::string_view sql) {
  auto value = db.query_scalar<int64_t>(sql);
  EXPECT_TRUE(value) << sql << ": " << value.error().message;
  return value ? *value : -1;
}

/// Runs a batch of arrangement statements.
inline void exec(sqlite::Connection& db, std::string_view sql) {
  auto done = db.exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

}  // namespace plax::test
