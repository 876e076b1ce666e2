#include "db/process_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/command_definitions.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

class ProcessRows : public testing::Test {
 protected:
  void SetUp() override { db.exec("INSERT INTO projects (id, name, path) VALUES (3, 'p', '/p');"); }

  void add(int64_t id, const std::string& name, const std::string& kind, int64_t position = 0,
           const std::string& extra_columns = "", const std::string& extra_values = "") {
    db.exec(
        fmt::format("INSERT INTO processes (id, project_id, name, command, kind, position{}) "
                    "VALUES ({}, 3, '{}', 'cmd', '{}', {}{})",
                    extra_columns, id, name, kind, position, extra_values));
  }

  test::TestDatabase db;
};

TEST_F(ProcessRows, MissingRowsAreAbsentNotErrors) {
  auto missing = get_process_row(db.handle(), 42);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto by_name = find_process_by_name(db.handle(), 3, "nope");
  ASSERT_TRUE(by_name);
  EXPECT_FALSE(*by_name);
  auto listed = list_project_processes(db.handle(), 99);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(ProcessRows, ReadsEveryColumn) {
  add(5, "api", "agent", 0,
      ", working_dir, auto_start, auto_restart, restart_when_changed, env, in_yml, trusted, "
      "notifications_enabled, notification_level, skip_stop_confirm, osc_title_updates_enabled, "
      "display_name, notifications_muted, last_session_id, lesser_used, favorite",
      ", 'srv', 2, 0, '[\"a\",\"b\"]  ', '{\"K\":\"V\"}', 1, 1, 0, 'important', 1, 0, 'API', 1, "
      "'sess', 1, 1");
  auto row = get_process_row(db.handle(), 5);
  ASSERT_TRUE(row) << row.error().display();
  ASSERT_TRUE(*row);
  const ProcessRow& r = **row;
  EXPECT_EQ(r.project_id, 3);
  EXPECT_EQ(r.working_dir, "srv");
  EXPECT_TRUE(r.auto_start);
  EXPECT_FALSE(r.auto_restart);
  EXPECT_EQ(r.restart_when_changed, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.env, (std::map<std::string, std::string>{{"K", "V"}}));
  EXPECT_TRUE(r.in_yml && r.trusted && r.skip_stop_confirm && r.notifications_muted);
  EXPECT_FALSE(r.notifications_enabled || r.osc_title_updates_enabled);
  EXPECT_EQ(r.notification_level, NotificationLevel::Important);
  EXPECT_EQ(r.kind, "agent");
  EXPECT_EQ(r.display_name, "API");
  EXPECT_EQ(r.last_session_id, "sess");
  EXPECT_EQ(r.parent_process_id, std::nullopt);
  EXPECT_TRUE(r.lesser_used && r.favorite);
}

TEST_F(ProcessRows, DamagedJsonReadsEmptyButAnUnknownLevelFailsTheRead) {
  add(1, "a", "terminal", 0, ", env, restart_when_changed", ", NULL, 'not json'");
  auto row = get_process_row(db.handle(), 1);
  ASSERT_TRUE(row && *row);
  EXPECT_TRUE((*row)->env.empty());
  EXPECT_TRUE((*row)->restart_when_changed.empty());

  add(2, "b", "terminal", 1000, ", notification_level", ", 'loud'");
  auto loud = get_process_row(db.handle(), 2);
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error().kind(), ProcessDatabaseError::Kind::Database);
  EXPECT_NE(loud.error().display().find("Unknown notification level: loud"), std::string::npos)
      << loud.error().display();
  // One bad row fails the whole list.
  EXPECT_FALSE(list_project_processes(db.handle(), 3));
}

TEST_F(ProcessRows, ListOrdersByPositionThenName) {
  add(1, "zeta", "terminal", 0);
  add(2, "alpha", "terminal", 0);
  add(3, "first", "command", -500);
  add(4, "last", "agent", 1000);
  auto listed = list_project_processes(db.handle(), 3);
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<std::string> names;
  for (const auto& row : *listed) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "alpha", "zeta", "last"}));
}

TEST_F(ProcessRows, NamesResolveToTheCommandFirst) {
  add(9, "api", "terminal");
  add(11, "api", "command");
  add(7, "Terminal", "agent");
  add(8, "Terminal", "terminal");
  add(20, "solo", "agent");

  auto api = find_process_by_name(db.handle(), 3, "api");
  ASSERT_TRUE(api && *api);
  EXPECT_EQ((*api)->id, 11);
  EXPECT_EQ(resolve_process_id_by_name(db.handle(), 3, "api").value(), 11);

  auto terminal = find_process_by_name(db.handle(), 3, "Terminal");
  ASSERT_TRUE(terminal && *terminal);
  EXPECT_EQ((*terminal)->id, 7);
  auto ambiguous = resolve_process_id_by_name(db.handle(), 3, "Terminal");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().display(),
            "Validation error: Process name 'Terminal' is ambiguous in project 3 (matches: "
            "7:agent, 8:terminal). Use process ID instead.");

  EXPECT_EQ(resolve_process_id_by_name(db.handle(), 3, "solo").value(), 20);
  EXPECT_EQ(resolve_process_id_by_name(db.handle(), 3, "none").value(), std::nullopt);
}

TEST(ProcessToolTypeMode, ParsesExactTextsOnly) {
  EXPECT_EQ(parse_tool_type_mode("manual"), AgentToolTypeMode::Manual);
  EXPECT_EQ(parse_tool_type_mode("auto"), AgentToolTypeMode::Auto);
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse_tool_type_mode("Manual"), AgentToolTypeMode::Auto);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARN] Unknown agent tool_type_mode 'Manual', defaulting to auto\n");
}

// The command-definition reader, fed by literal rows so each column form is exact.
struct DefinitionCase {
  const char* label;
  const char*
      values;  // project_id, name, command, working_dir, auto_start, auto_restart, patterns, env
  std::optional<ProcessConfig> expected;  // nothing: the row fails
};

TEST(CommandDefinitions, ConvertsEachColumn) {
  auto connection = sqlite::Connection::open(":memory:");
  ASSERT_TRUE(connection);
  auto config = [](std::optional<std::string> dir, bool start, std::vector<std::string> patterns,
                   std::map<std::string, std::string> env) {
    ProcessConfig c;
    c.command = "run";
    c.working_dir = std::move(dir);
    c.auto_start = start;
    c.auto_restart = false;
    c.restart_when_changed = std::move(patterns);
    c.env = std::move(env);
    return c;
  };
  const std::vector<DefinitionCase> cases = {
      {"two patterns, one variable", "1, 'n', 'run', 'w', 1, 0, '[\"b\",\"a\"]', '{\"A\":\"1\"}'",
       config("w", true, {"b", "a"}, {{"A", "1"}})},
      {"number in env", "1, 'n', 'run', NULL, 0, 0, '[]', '{\"A\":1}'", config({}, false, {}, {})},
      {"null patterns", "1, 'n', 'run', '', 2, 0, NULL, NULL", config("", true, {}, {})},
      {"json null patterns", "1, 'n', 'run', NULL, 0, 0, 'null', ''", config({}, false, {}, {})},
      {"string patterns", "1, 'n', 'run', NULL, 0, 0, '\"a\"', '{}'", config({}, false, {}, {})},
      {"trailing garbage", "1, 'n', 'run', NULL, 0, 0, '[\"a\"] x', '{}'",
       config({}, false, {}, {})},
      {"null project", "NULL, 'n', 'run', NULL, 0, 0, '[]', '{}'", std::nullopt},
      {"null command", "1, 'n', NULL, NULL, 0, 0, '[]', '{}'", std::nullopt},
      {"flag out of range", "1, 'n', 'run', NULL, 4294967296, 0, '[]', '{}'", std::nullopt},
      {"text flag", "1, 'n', 'run', NULL, 'yes', 0, '[]', '{}'", std::nullopt},
  };
  for (const auto& c : cases) {
    auto statement = connection->prepare(fmt::format("SELECT {}", c.values));
    ASSERT_TRUE(statement) << c.label;
    ASSERT_TRUE(statement->step().value_or(false)) << c.label;
    auto definition = map_command_process_row(*statement);
    if (!c.expected) {
      EXPECT_FALSE(definition) << c.label;
      continue;
    }
    ASSERT_TRUE(definition) << c.label << ": " << definition.error().message;
    EXPECT_EQ(definition->project_id, 1) << c.label;
    EXPECT_EQ(definition->name, "n") << c.label;
    EXPECT_EQ(definition->config, *c.expected) << c.label;
  }
}

}  // namespace
}  // namespace plax
