#include "process/supervision/launch_rows/agent_runtime_identity.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "support/test_database.hpp"

namespace plax {
namespace {

// Process 1 is a Claude agent launched through installation 20; 2 is a command, 3 a universal
// agent; installation 21 is a second installation of the same tool.
class AgentRuntimeIdentityTest : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO agent_tools (id, name, command, default_args, tool_type, tool_type_mode) "
        "  VALUES (10, 'Claude Code', 'claude', '--verbose', 'claude', 'manual');"
        "INSERT INTO agent_tool_installations (id, agent_tool_id, env_key, command, default_args) "
        "  VALUES (20, 10, 'native', '/usr/bin/claude', '--a');"
        "INSERT INTO agent_tool_installations (id, agent_tool_id, env_key, command, default_args) "
        "  VALUES (21, 10, 'wsl:Debian', 'claude', '--b');"
        "INSERT INTO processes (id, project_id, name, command, kind, agent_tool_id, "
        "  agent_tool_installation_id) VALUES (1, 1, 'agent', 'claude --a', 'agent', 10, 20);"
        "INSERT INTO processes (id, project_id, name, command, kind) "
        "  VALUES (2, 1, 'web', 'npm start', 'command');"
        "INSERT INTO processes (id, project_id, name, command, kind) "
        "  VALUES (3, 1, 'any', 'pick', 'universal_agent');");
    owner = std::shared_ptr<ProcessDatabase>(&db.handle(), [](ProcessDatabase*) {});
  }

  std::optional<AgentRuntimeIdentity> read(
      int64_t process_id, std::optional<std::string> command = std::nullopt,
      InstallationOverride installation = InstallationOverride::from_row()) {
    auto identity = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
      return read_agent_runtime_identity(connection, process_id, command, installation);
    });
    EXPECT_TRUE(identity) << identity.error().display();
    return identity.value_or(std::nullopt);
  }

  static AgentRuntimeIdentity launched_agent() {
    return AgentRuntimeIdentity{10, 20, "claude --a",
                                AgentToolIdentityRow{"claude", "--verbose", "claude", "manual"},
                                AgentInstallationIdentityRow{10, "/usr/bin/claude", "--a"}};
  }

  std::expected<void, SessionRejectionReason> validate(std::optional<AgentRuntimeIdentity> launch) {
    return validate_agent_resume_identity(owner, 1, launch);
  }

  std::string saved_session() {
    return db.text("SELECT coalesce(last_session_id, '<null>') FROM processes WHERE id = 1");
  }

  test::TestDatabase db;
  std::shared_ptr<ProcessDatabase> owner;
};

TEST_F(AgentRuntimeIdentityTest, ReadsTheProcessToolAndInstallationRows) {
  EXPECT_EQ(read(1), launched_agent());
}

TEST_F(AgentRuntimeIdentityTest, OnlyExactAgentsHaveAnIdentity) {
  EXPECT_EQ(read(2), std::nullopt);   // command
  EXPECT_EQ(read(3), std::nullopt);   // universal agent
  EXPECT_EQ(read(99), std::nullopt);  // no row
}

TEST_F(AgentRuntimeIdentityTest, OverridesReplaceTheCommandAndTheInstallation) {
  AgentRuntimeIdentity expected = launched_agent();
  expected.command = "claude --resume";
  expected.agent_tool_installation_id = 21;
  expected.installation = AgentInstallationIdentityRow{10, "claude", "--b"};
  EXPECT_EQ(read(1, "claude --resume", InstallationOverride::given(21)), expected);

  // Passed as absent: no installation, although the row names one.
  auto without = read(1, std::nullopt, InstallationOverride::given(std::nullopt));
  ASSERT_TRUE(without);
  EXPECT_EQ(without->agent_tool_installation_id, std::nullopt);
  EXPECT_EQ(without->installation, std::nullopt);
  EXPECT_TRUE(without->tool);
}

TEST_F(AgentRuntimeIdentityTest, MissingToolAndInstallationRowsStayAbsent) {
  // Rows written while foreign keys were not enforced, or tools deleted underneath.
  db.exec(
      "PRAGMA foreign_keys = OFF;"
      "UPDATE processes SET agent_tool_id = 77, agent_tool_installation_id = 78 WHERE id = 1");
  auto identity = read(1);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->agent_tool_id, 77);
  EXPECT_EQ(identity->tool, std::nullopt);
  EXPECT_EQ(identity->agent_tool_installation_id, 78);
  EXPECT_EQ(identity->installation, std::nullopt);
}

TEST_F(AgentRuntimeIdentityTest, ResumeVerdictsFollowTheDurableIdentity) {
  EXPECT_TRUE(validate(launched_agent()));
  EXPECT_EQ(validate(std::nullopt).error(), SessionRejectionReason::MissingDurableIdentity);

  std::weak_ptr<ProcessDatabase> gone;
  {
    auto closed = std::make_shared<ProcessDatabase>();
    gone = closed;
  }
  EXPECT_EQ(validate_agent_resume_identity(gone, 1, launched_agent()).error(),
            SessionRejectionReason::PersistenceUnavailable);

  auto empty = std::make_shared<ProcessDatabase>();
  testing::internal::CaptureStderr();
  EXPECT_EQ(validate_agent_resume_identity(empty, 1, launched_agent()).error(),
            SessionRejectionReason::PersistenceFailed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\t[Process 1] Failed to validate agent resume identity: Process database not "
            "initialized\n");
}

TEST_F(AgentRuntimeIdentityTest, AnyChangedRowOfTheLaunchRejectsTheResume) {
  const char* changes[] = {
      "UPDATE processes SET kind = 'universal_agent' WHERE id = 1",
      "UPDATE processes SET command = 'claude --other' WHERE id = 1",
      "UPDATE processes SET agent_tool_installation_id = 21 WHERE id = 1",
      "UPDATE agent_tools SET default_args = '' WHERE id = 10",
      "UPDATE agent_tool_installations SET command = 'claude2' WHERE id = 20",
      "DELETE FROM agent_tool_installations WHERE id = 20",
      "PRAGMA foreign_keys = OFF; DELETE FROM agent_tools WHERE id = 10",
  };
  for (const char* change : changes) {
    // A fresh copy of the rows for each change.
    db.exec(
        "DELETE FROM processes; DELETE FROM agent_tool_installations; DELETE FROM agent_tools;"
        "DELETE FROM projects;");
    SetUp();
    db.exec(change);
    EXPECT_EQ(validate(launched_agent()).error(), SessionRejectionReason::DurableIdentityChanged)
        << change;
  }
}

TEST_F(AgentRuntimeIdentityTest, PersistWritesTheSessionOnlyUnderTheLaunchIdentity) {
  auto written = persist_agent_session_id(db.handle(), 1, "s-1", launched_agent());
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_TRUE(*written);
  EXPECT_EQ(saved_session(), "s-1");
  EXPECT_EQ(is_persisted_agent_session(db.handle(), 1, "s-1"), true);
  EXPECT_EQ(is_persisted_agent_session(db.handle(), 1, "s-2"), false);
  EXPECT_EQ(is_persisted_agent_session(db.handle(), 2, "s-1"), false);

  // The command was edited after the launch: nothing written, and the transaction was
  // committed rather than left open (a quarantined handle would fail the next read).
  db.exec("UPDATE processes SET command = 'claude --edited' WHERE id = 1");
  written = persist_agent_session_id(db.handle(), 1, "s-2", launched_agent());
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_FALSE(*written);
  EXPECT_EQ(saved_session(), "s-1");
}

TEST_F(AgentRuntimeIdentityTest, AFailedWriteRollsBackAndLeavesTheHandleUsable) {
  db.exec(
      "CREATE TRIGGER refuse_session BEFORE UPDATE OF last_session_id ON processes "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto written = persist_agent_session_id(db.handle(), 1, "s-1", launched_agent());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "Database error: refused");
  EXPECT_EQ(saved_session(), "<null>");
  // Not quarantined: the next writer can open its own transaction.
  db.exec("DROP TRIGGER refuse_session");
  EXPECT_EQ(persist_agent_session_id(db.handle(), 1, "s-1", launched_agent()), true);
}

TEST_F(AgentRuntimeIdentityTest, DatabaseErrorsPassThroughUnchanged) {
  ProcessDatabase empty;
  EXPECT_EQ(persist_agent_session_id(empty, 1, "s", launched_agent()).error(),
            ProcessDatabaseError::not_initialized());
  EXPECT_EQ(is_persisted_agent_session(empty, 1, "s").error(),
            ProcessDatabaseError::not_initialized());
  EXPECT_EQ(set_resume_on_launch(empty, 1, true).error(), ProcessDatabaseError::not_initialized());

  // Nested on a thread that already holds the handle: refused, not deadlocked.
  auto nested = with_process_database(db.handle(), [&](sqlite::Connection&) -> DbResult<bool> {
    return persist_agent_session_id(db.handle(), 1, "s", launched_agent());
  });
  EXPECT_EQ(nested.error(), ProcessDatabaseError::lock_order_violation());
}

TEST_F(AgentRuntimeIdentityTest, ResumeOnLaunchIsWrittenForAgentsOnly) {
  struct Case {
    int64_t process_id;
    bool changed;
  };
  for (const Case& c : {Case{1, true}, Case{2, false}, Case{3, false}, Case{99, false}}) {
    EXPECT_EQ(set_resume_on_launch(db.handle(), c.process_id, true), c.changed) << c.process_id;
  }
  EXPECT_EQ(db.text("SELECT group_concat(resume_on_launch, ',') FROM "
                    "(SELECT resume_on_launch FROM processes ORDER BY id)"),
            "1,0,0");
  EXPECT_EQ(set_resume_on_launch(db.handle(), 1, false), true);
  EXPECT_EQ(db.scalar("SELECT resume_on_launch FROM processes WHERE id = 1"), 0);
}

}  // namespace
}  // namespace plax
