#include "db/command_trust_history.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_database.hpp"

namespace plax {
namespace {

ProcessConfig definition(std::string command) {
  ProcessConfig config;
  config.command = std::move(command);
  return config;
}

class TrustHistory : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO projects (id, name, path) VALUES (2, 'two', '/p/two');");
  }

  void record(int64_t project_id, const std::string& name, const ProcessConfig& config) {
    auto recorded = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
      return record_command_trust_history(connection, project_id, name, config);
    });
    ASSERT_TRUE(recorded) << recorded.error().display();
  }

  bool trusted(int64_t project_id, const ProcessConfig& config) {
    auto answer = is_command_variant_trusted(db.handle(), project_id, config);
    EXPECT_TRUE(answer) << answer.error().display();
    return answer.value_or(false);
  }

  test::TestDatabase db;
};

TEST_F(TrustHistory, CanonicalTextsAreCompactAndSorted) {
  ProcessConfig config = definition("npm start");
  config.restart_when_changed = {"b", "a", "a", "q\"uote"};
  config.env = {{"B", "2"}, {"A", "1"}, {"Ü", "line\nfeed"}};
  EXPECT_EQ(canonical_restart_patterns(config), R"(["a","a","b","q\"uote"])");
  EXPECT_EQ(canonical_env(config), "{\"A\":\"1\",\"B\":\"2\",\"Ü\":\"line\\nfeed\"}");
  EXPECT_EQ(canonical_working_dir(config), "");
  EXPECT_EQ(canonical_restart_patterns(definition("x")), "[]");
  EXPECT_EQ(canonical_env(definition("x")), "{}");
}

TEST_F(TrustHistory, SameVariantIsOneRowWhateverTheOrderOrName) {
  ProcessConfig config = definition("npm start");
  config.restart_when_changed = {"b", "a"};
  config.env = {{"B", "2"}, {"A", "1"}};
  record(1, "web", config);
  EXPECT_EQ(db.text("SELECT restart_when_changed FROM command_trust_history"), R"(["a","b"])");
  EXPECT_EQ(db.text("SELECT env FROM command_trust_history"), R"({"A":"1","B":"2"})");
  db.exec("UPDATE command_trust_history SET first_trusted_at = '2000-01-01 00:00:00'");

  ProcessConfig reordered = config;
  reordered.restart_when_changed = {"a", "b"};
  reordered.working_dir = "";  // no folder and the empty folder are one variant
  record(1, "frontend", reordered);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history"), 1);
  EXPECT_EQ(db.text("SELECT process_name FROM command_trust_history"), "frontend");
  EXPECT_EQ(db.text("SELECT first_trusted_at FROM command_trust_history"), "2000-01-01 00:00:00");

  ProcessConfig restarting = config;
  restarting.auto_restart = true;
  record(1, "web", restarting);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history"), 2);
}

TEST_F(TrustHistory, RecognitionComparesParsedValues) {
  ProcessConfig config = definition("cargo run");
  config.working_dir = "api";
  config.restart_when_changed = {"a", "b"};
  config.env = {{"A", "1"}, {"B", "2"}};
  record(1, "api", config);
  // A row written elsewhere with other spacing and order still matches.
  db.exec(
      "INSERT INTO command_trust_history (project_id, process_name, command, working_dir, "
      "auto_start, auto_restart, restart_when_changed, env) VALUES "
      "(1, 'x', 'spaced', '', 1, 0, ' [ \"b\" , \"a\" ] ', '{ \"B\":\"2\", \"A\":\"1\" }'),"
      "(1, 'y', 'broken', '', 1, 0, '[]', 'not json')");

  struct Case {
    const char* label;
    ProcessConfig config;
    int64_t project_id;
    bool expected;
  };
  auto with = [&](auto change) {
    ProcessConfig changed = config;
    change(changed);
    return changed;
  };
  ProcessConfig spaced = config;
  spaced.command = "spaced";
  spaced.working_dir.reset();
  ProcessConfig broken = definition("broken");
  const std::vector<Case> cases = {
      {"same", config, 1, true},
      {"patterns reordered", with([](auto& c) {
         c.restart_when_changed = {"b", "a"};
       }),
       1, true},
      {"pattern twice", with([](auto& c) {
         c.restart_when_changed = {"a", "a", "b"};
       }),
       1, false},
      {"fewer variables", with([](auto& c) {
         c.env = {{"A", "1"}};
       }),
       1, false},
      {"other value", with([](auto& c) { c.env["B"] = "3"; }), 1, false},
      {"other folder", with([](auto& c) { c.working_dir = "web"; }), 1, false},
      {"auto start off", with([](auto& c) { c.auto_start = false; }), 1, false},
      {"other project", config, 2, false},
      {"stored with other spacing", spaced, 1, true},
      {"damaged env matches empty env", broken, 1, true},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted(c.project_id, c.config), c.expected) << c.label;
}

TEST_F(TrustHistory, RenameFollowsTheNameInOneProjectOnly) {
  record(1, "build", definition("make"));
  record(1, "build", definition("make all"));
  record(2, "build", definition("make"));

  auto renamed = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return rename_command_trust_history(connection, 1, "build", "compile", definition("make fast"));
  });
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history WHERE project_id = 1 "
                      "AND process_name = 'compile'"),
            3);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history WHERE project_id = 2 "
                      "AND process_name = 'build'"),
            1);

  auto same = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return rename_command_trust_history(connection, 1, "compile", "compile", definition("other"));
  });
  ASSERT_TRUE(same);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history WHERE command = 'other'"), 0);
}

TEST_F(TrustHistory, TrustingAllCommandsCountsChangesAndRefreshesEveryVariant) {
  db.exec(
      "INSERT INTO processes (project_id, name, command, kind, trusted, env) VALUES "
      "(1, 'a', 'run a', 'command', 1, '{\"X\":\"1\"}'),"
      "(1, 'b', 'run b', 'command', 0, NULL),"
      "(1, 't', 'sh', 'terminal', 0, NULL),"
      "(2, 'c', 'run c', 'command', 0, NULL)");
  auto first = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return set_project_commands_trusted(connection, 1);
  });
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history WHERE project_id = 1"), 2);
  EXPECT_EQ(db.text("SELECT env FROM command_trust_history WHERE process_name = 'a'"),
            R"({"X":"1"})");
  EXPECT_EQ(db.scalar("SELECT trusted FROM processes WHERE name = 't'"), 0);
  EXPECT_EQ(db.scalar("SELECT trusted FROM processes WHERE name = 'c'"), 0);

  db.exec("UPDATE command_trust_history SET last_trusted_at = '2000-01-01 00:00:00'");
  auto again = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return set_project_commands_trusted(connection, 1);
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history "
                      "WHERE last_trusted_at = '2000-01-01 00:00:00'"),
            0);
}

TEST_F(TrustHistory, AutoTrustSwitchOfAMissingProjectIsAnError) {
  db.exec("UPDATE projects SET auto_trust_changes = 1 WHERE id = 2");
  EXPECT_EQ(get_project_auto_trust_changes(db.handle(), 1).value(), false);
  EXPECT_EQ(get_project_auto_trust_changes(db.handle(), 2).value(), true);
  db.exec("DELETE FROM projects WHERE id = 2");
  auto deleted = get_project_auto_trust_changes(db.handle(), 2);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), ProcessDatabaseError::Kind::Database);
}

}  // namespace
}  // namespace plax
