#include "db/settings_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/durable_setting.hpp"
#include "db/open_database.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_main_database_connection(database_, dir_ / "plax.db"));
    ASSERT_TRUE(
        exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
             "updated_at TEXT NOT NULL DEFAULT (datetime('now')))"));
    database_.set_durable_setting_listener(
        [this](DurableSetting setting) { published_.push_back(std::string(setting.wire_name())); });
  }

  DbResult<void> exec(const std::string& sql) {
    return with_process_database(database_, [&](sqlite::Connection& connection) -> DbResult<void> {
      if (auto done = connection.exec(sql); !done)
        return std::unexpected(ProcessDatabaseError(done.error()));
      return {};
    });
  }

  template <typename T>
  T scalar(const std::string& sql) {
    auto value =
        with_process_database(database_, [&](sqlite::Connection& connection) -> DbResult<T> {
          auto result = connection.query_scalar<T>(sql);
          if (!result) return std::unexpected(ProcessDatabaseError(result.error()));
          return *result;
        });
    EXPECT_TRUE(value) << sql;
    return value.value_or(T{});
  }

  test::TempDir dir_;
  ProcessDatabase database_;
  std::vector<std::string> published_;
};

TEST_F(SettingsStoreTest, MissingKeyIsAbsentNotAnError) {
  EXPECT_EQ(get_setting(database_, "never_written").value(), std::nullopt);
  EXPECT_EQ(read_bool_setting(database_, "never_written").value(), std::nullopt);
  EXPECT_TRUE(read_bool_setting_or(database_, "never_written", true));
  EXPECT_FALSE(read_bool_setting_or(database_, "never_written", false));
}

TEST_F(SettingsStoreTest, WritingTwiceKeepsOneRowWithTheLaterValue) {
  ASSERT_TRUE(set_setting(database_, "default_editor", "vim"));
  ASSERT_TRUE(exec("UPDATE settings SET updated_at = '2000-01-01 00:00:00'"));
  ASSERT_TRUE(set_setting(database_, "default_editor", "code"));
  EXPECT_EQ(get_setting(database_, "default_editor").value(), "code");
  EXPECT_EQ(scalar<int64_t>("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_NE(scalar<std::string>("SELECT updated_at FROM settings"), "2000-01-01 00:00:00");
  EXPECT_EQ(published_, (std::vector<std::string>{"defaultEditor", "defaultEditor"}));
}

TEST_F(SettingsStoreTest, PublishesOnlyGroupedKeysThatChanged) {
  ASSERT_TRUE(set_setting(database_, "todos_enabled", "true"));
  ASSERT_TRUE(set_setting(database_, "activity_monitor_feature_enabled", "false"));
  ASSERT_TRUE(set_setting(database_, "workspace_window_groups", "[]"));
  ASSERT_TRUE(set_setting(database_, "bell_sound", "chime"));
  EXPECT_EQ(published_,
            (std::vector<std::string>{"collectionFeatures", "collectionFeatures", "bellSound"}));
  published_.clear();

  EXPECT_EQ(delete_setting(database_, "bell_sound").value(), true);
  EXPECT_EQ(delete_setting(database_, "bell_sound").value(), false);
  EXPECT_EQ(delete_setting(database_, "workspace_window_groups").value(), true);
  EXPECT_EQ(published_, (std::vector<std::string>{"bellSound"}));
  EXPECT_EQ(get_setting(database_, "bell_sound").value(), std::nullopt);
}

TEST_F(SettingsStoreTest, AFailedWritePublishesNothing) {
  ASSERT_TRUE(exec("DROP TABLE settings"));
  auto failed = set_setting(database_, "default_editor", "vim");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ProcessDatabaseError::Kind::Database);
  EXPECT_TRUE(failed.error().display().starts_with("Database error: no such table"));
  EXPECT_FALSE(delete_setting(database_, "default_editor"));
  EXPECT_TRUE(published_.empty());
}

TEST_F(SettingsStoreTest, ListenerMayReadSettingsOnTheSameThread) {
  ProcessDatabase& database = database_;
  std::optional<std::string> read_back;
  ProcessDatabase other;
  // A fresh handle on the same file, so the listener slot can be filled here.
  ASSERT_TRUE(install_main_database_connection(other, dir_ / "plax.db"));
  other.set_durable_setting_listener([&](DurableSetting) {
    auto value = get_setting(other, "default_terminal");
    ASSERT_TRUE(value) << value.error().display();
    read_back = *value;
  });
  ASSERT_TRUE(set_setting(other, "default_terminal", "kitty"));
  EXPECT_EQ(read_back, "kitty");
  EXPECT_EQ(get_setting(database, "default_terminal").value(), "kitty");
}

TEST_F(SettingsStoreTest, BooleansAreExactlyTrueOrFalse) {
  ASSERT_TRUE(set_setting(database_, "flag", "true"));
  EXPECT_EQ(read_bool_setting(database_, "flag").value(), true);
  ASSERT_TRUE(set_setting(database_, "flag", "false"));
  EXPECT_EQ(read_bool_setting(database_, "flag").value(), false);

  for (const char* stored : {"TRUE", "1", "", " true", "True"}) {
    ASSERT_TRUE(set_setting(database_, "flag", stored));
    auto value = read_bool_setting(database_, "flag");
    ASSERT_FALSE(value) << stored;
    EXPECT_EQ(value.error(), "Invalid persisted boolean for setting \"flag\": \"" +
                                 std::string(stored) +
                                 "\"; expected exactly \"true\" or \"false\"");
    EXPECT_EQ(get_setting(database_, "flag").value(), stored);
    EXPECT_TRUE(read_bool_setting_or(database_, "flag", true));
  }
}

TEST_F(SettingsStoreTest, ErrorTextsQuoteKeysAndValues) {
  ASSERT_TRUE(set_setting(database_, "we\"ird\\key", "ye\ns"));
  EXPECT_EQ(
      read_bool_setting(database_, "we\"ird\\key").error(),
      "Invalid persisted boolean for setting \"we\\\"ird\\\\key\": \"ye\\ns\"; expected exactly "
      "\"true\" or \"false\"");
  EXPECT_EQ(quoted_debug_text(std::string("a\0b\x1b\t\x7f", 6)), "\"a\\0b\\u{1b}\\t\\u{7f}\"");
  EXPECT_EQ(quoted_debug_text("caf\xC3\xA9 \xC2\x85"), "\"caf\xC3\xA9 \\u{85}\"");
}

TEST_F(SettingsStoreTest, HandleErrorsPassThrough) {
  {
    auto held = database_.lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(get_setting(database_, "k").error().kind(),
              ProcessDatabaseError::Kind::LockOrderViolation);
    EXPECT_EQ(set_setting(database_, "k", "v").error().kind(),
              ProcessDatabaseError::Kind::LockOrderViolation);
    EXPECT_EQ(delete_setting(database_, "k").error().kind(),
              ProcessDatabaseError::Kind::LockOrderViolation);
  }
  ProcessDatabase empty;
  EXPECT_EQ(get_setting(empty, "k").error().display(), "Process database not initialized");
  EXPECT_EQ(read_bool_setting(empty, "k").error(),
            "Failed to read persisted setting \"k\": Process database not initialized");
}

}  // namespace
}  // namespace plax
