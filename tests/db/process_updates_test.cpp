#include "db/process_updates.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/command_trust_history.hpp"
#include "db/process_rows.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

class ProcessUpdates : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO processes (id, project_id, name, command, working_dir, env, kind, trusted, "
        "auto_start, display_name) VALUES "
        "(1, 1, 'build', 'make', 'src', '{\"CC\":\"gcc\"}', 'command', 1, 1, 'Build it'),"
        "(2, 1, 'test', 'make test', NULL, NULL, 'command', 0, 1, NULL),"
        "(3, 1, 'shell', 'sh', NULL, NULL, 'terminal', 1, 0, NULL),"
        "(4, 1, 'agent', 'claude', NULL, NULL, 'agent', 1, 0, NULL);"
        "INSERT INTO command_trust_history (project_id, process_name, command, working_dir, "
        "auto_start, auto_restart, restart_when_changed, env) VALUES "
        "(1, 'build', 'make', 'src', 1, 0, '[]', '{\"CC\":\"gcc\"}'),"
        "(1, 'build', 'make old', '', 1, 0, '[]', '{}');");
  }

  std::string name_of(int64_t id) {
    return db.text(fmt::format("SELECT name FROM processes WHERE id = {}", id));
  }

  test::TestDatabase db;
};

TEST_F(ProcessUpdates, RenamingATrustedCommandCarriesItsTrustHistory) {
  auto renamed = rename_process_row(db.handle(), 1, "compile");
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_TRUE(*renamed);
  EXPECT_EQ(name_of(1), "compile");
  EXPECT_EQ(db.text("SELECT display_name FROM processes WHERE id = 1"), "compile");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history WHERE process_name = 'build'"),
            0);
  // Both old variants moved, and the current definition is recorded with its start flags off.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history WHERE process_name = 'compile'"),
            3);
  ProcessConfig current;
  current.command = "make";
  current.working_dir = "src";
  current.auto_start = false;
  current.env = {{"CC", "gcc"}};
  EXPECT_EQ(is_command_variant_trusted(db.handle(), 1, current).value(), true);
}

TEST_F(ProcessUpdates, RenamingOtherKindsLeavesTrustHistoryAlone) {
  ASSERT_TRUE(rename_process_row(db.handle(), 3, "console").value());
  ASSERT_TRUE(rename_process_row(db.handle(), 2, "check").value());  // untrusted command
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history"), 2);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history WHERE process_name = 'build'"),
            2);
}

TEST_F(ProcessUpdates, RenameToItsOwnNameOrAMissingRow) {
  auto same = rename_process_row(db.handle(), 1, "build");
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same);
  EXPECT_EQ(db.text("SELECT display_name FROM processes WHERE id = 1"), "build");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history"), 2);

  auto missing = rename_process_row(db.handle(), 99, "x");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // Nothing was left open: the next operation on the handle works.
  EXPECT_TRUE(rename_process_row(db.handle(), 3, "ok"));
}

TEST_F(ProcessUpdates, RenameCollisionsRollBackEverything) {
  struct Case {
    int64_t id;
    const char* new_name;
    const char* expected_text;  // empty: SQLite's own constraint text
  };
  const std::vector<Case> cases = {
      {3, "build",
       "Database error: Cannot use name 'build' for a terminal process: name is owned by an "
       "existing command process"},
      {1, "agent",
       "Database error: Cannot use name 'agent' for a command process: name is owned by an "
       "existing agent process"},
      {1, "test", ""},
  };
  for (const auto& c : cases) {
    auto refused = rename_process_row(db.handle(), c.id, c.new_name);
    ASSERT_FALSE(refused) << c.new_name;
    EXPECT_EQ(refused.error().kind(), ProcessDatabaseError::Kind::Database);
    if (*c.expected_text) {
      EXPECT_EQ(refused.error().display(), c.expected_text);
    } else {
      EXPECT_NE(refused.error().display().find("UNIQUE"), std::string::npos)
          << refused.error().display();
    }
  }
  EXPECT_EQ(name_of(1), "build");
  EXPECT_EQ(name_of(3), "shell");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history WHERE process_name = 'build'"),
            2);
}

TEST_F(ProcessUpdates, SingleColumnSetters) {
  db.exec(
      "UPDATE processes SET last_session_id = 'sess', agent_tool_installation_id = NULL WHERE id = "
      "4");

  EXPECT_TRUE(update_process_command(db.handle(), 4, "claude").value());
  EXPECT_EQ(db.text("SELECT last_session_id FROM processes WHERE id = 4"), "sess");
  EXPECT_TRUE(update_process_command(db.handle(), 4, "claude --fast").value());
  EXPECT_EQ(db.scalar("SELECT last_session_id IS NULL FROM processes WHERE id = 4"), 1);
  EXPECT_FALSE(update_process_command(db.handle(), 99, "x").value());

  db.exec("UPDATE processes SET last_session_id = 'again' WHERE id = 4");
  EXPECT_TRUE(clear_saved_agent_session(db.handle(), 4, std::nullopt, std::nullopt).value());
  EXPECT_EQ(db.scalar("SELECT last_session_id IS NULL FROM processes WHERE id = 4"), 1);
  EXPECT_EQ(db.text("SELECT command FROM processes WHERE id = 4"), "claude --fast");
  EXPECT_TRUE(clear_saved_agent_session(db.handle(), 4, std::nullopt, "claude").value());
  EXPECT_EQ(db.text("SELECT command FROM processes WHERE id = 4"), "claude");
  EXPECT_FALSE(clear_saved_agent_session(db.handle(), 99, std::nullopt, std::nullopt).value());

  EXPECT_TRUE(update_process_display_name(db.handle(), 1, std::nullopt).value());
  auto row = get_process_row(db.handle(), 1);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->display_name, std::nullopt);
  EXPECT_TRUE(update_process_display_name(db.handle(), 1, "Nice").value());
  EXPECT_EQ(db.text("SELECT display_name FROM processes WHERE id = 1"), "Nice");

  EXPECT_TRUE(set_process_lesser_used(db.handle(), 3, true).value());
  EXPECT_EQ(db.scalar("SELECT lesser_used FROM processes WHERE id = 3"), 1);
  EXPECT_FALSE(set_process_lesser_used(db.handle(), 99, true).value());
}

}  // namespace
}  // namespace plax
