#pragma once

// A migrated plax.db in a fresh temp folder with its connection installed in a
// ProcessDatabase handle, the way runtime start-up leaves it:
//
//   TestDatabase db;
//   auto projects = query_projects(db.handle(), std::nullopt);
//
// Header-only so that every test program that links the db layer can use it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/migration_runner.hpp"
#include "db/open_database.hpp"
#include "db/process_database.hpp"
#include "support/temp_dir.hpp"

namespace plax::test {

class TestDatabase {
 public:
  TestDatabase() : path_(dir_ / "plax.db") {
    auto migration_connection = open_main_database(path_);
    if (!migration_connection) {
      ADD_FAILURE() << "opening " << path_ << " failed: " << migration_connection.error().message;
      return;
    }
    if (auto migrated = run_pending(*migration_connection); !migrated) {
      ADD_FAILURE() << "migrating " << path_ << " failed: " << migrated.error().display();
      return;
    }
    migration_connection->close();
    if (auto installed = install_main_database_connection(handle_, path_); !installed) {
      ADD_FAILURE() << "installing " << path_ << " failed: " << installed.error();
    }
  }

  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  /// The shared handle with the migrated connection installed.
  ProcessDatabase& handle() { return handle_; }
  /// The database file.
  const std::filesystem::path& path() const { return path_; }
  /// The temp folder that holds the file; free for other test files.
  const TempDir& dir() const { return dir_; }

  /// Runs a batch of arrangement statements on the handle's connection; fails the test on error.
  void exec(std::string_view sql) {
    auto ran =
        with_process_database(handle_, [&](sqlite::Connection& connection) -> DbResult<void> {
          if (auto done = connection.exec(sql); !done) return std::unexpected(done.error());
          return {};
        });
    if (!ran) ADD_FAILURE() << "arrangement failed: " << ran.error().display() << "\n" << sql;
  }

  /// The first column of the first row of `sql` as an integer; -1 (and a test failure) when absent.
  int64_t scalar(std::string_view sql) {
    auto value =
        with_process_database(handle_, [&](sqlite::Connection& connection) -> DbResult<int64_t> {
          auto read = connection.query_scalar<int64_t>(sql);
          if (!read) return std::unexpected(read.error());
          return *read;
        });
    if (!value) {
      ADD_FAILURE() << "query failed: " << value.error().display() << "\n" << sql;
      return -1;
    }
    return *value;
  }

  /// Like `scalar`, for text; empty (and a test failure) when absent.
  std::string text(std::string_view sql) {
    auto value = with_process_database(
        handle_, [&](sqlite::Connection& connection) -> DbResult<std::string> {
          auto read = connection.query_scalar<std::string>(sql);
          if (!read) return std::unexpected(read.error());
          return *read;
        });
    if (!value) {
      ADD_FAILURE() << "query failed: " << value.error().display() << "\n" << sql;
      return {};
    }
    return *value;
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  ProcessDatabase handle_;
};

}  // namespace plax::test
