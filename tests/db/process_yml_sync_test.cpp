#include "db/process_yml_sync.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/process_rows.hpp"
#include "db/workspace_id_argument.hpp"
#include "project_config/project_yml_file.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

ProcessConfig config_of(const ProcessRow& row) {
  ProcessConfig config;
  config.command = row.command;
  config.working_dir = row.working_dir;
  config.auto_start = row.auto_start;
  config.auto_restart = row.auto_restart;
  config.restart_when_changed = row.restart_when_changed;
  config.env = row.env;
  return config;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class ProcessYmlSync : public testing::Test {
 protected:
  void SetUp() override { db.exec("INSERT INTO projects (id, name, path) VALUES (1, 'p', '/p')"); }
  test::TestDatabase db;
};

TEST_F(ProcessYmlSync, FileAndRowsRoundTrip) {
  PlaxConfig document;
  document.name = "Demo";
  ProcessConfig web;
  web.command = "npm run dev";
  web.working_dir = "web";
  web.auto_restart = true;
  web.restart_when_changed = {"src/**", "package.json"};
  web.env = {{"PORT", "3000"}, {"NODE_ENV", "development"}};
  document.add_process("web", web);
  ProcessConfig worker;
  worker.command = "python worker.py";
  worker.auto_start = false;
  document.add_process("worker", worker);

  const std::filesystem::path folder = db.dir().path() / "project";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(write_project_yml(folder, document, true));
  const std::string first_text = read_file(folder / "plax.yml");
  EXPECT_TRUE(first_text.starts_with(project_yml_header_line()));

  // File → rows.
  auto read = read_project_config(folder);
  ASSERT_TRUE(read) << read.error().display();
  for (const auto& [name, config] : read->processes) {
    auto id = save_process_config(db.handle(), 1, name, config, true, false);
    ASSERT_TRUE(id) << id.error().display();
  }
  EXPECT_EQ(db.text("SELECT restart_when_changed FROM processes WHERE name = 'web'"),
            R"(["src/**","package.json"])");
  EXPECT_EQ(db.text("SELECT restart_when_changed FROM processes WHERE name = 'worker'"), "[]");
  EXPECT_EQ(db.text("SELECT env FROM processes WHERE name = 'worker'"), "{}");
  EXPECT_EQ(db.scalar("SELECT MAX(position) FROM processes"), 1000);

  // Rows → file: the same document, and the same text with the header kept.
  auto rows = list_project_processes(db.handle(), 1);
  ASSERT_TRUE(rows);
  PlaxConfig rebuilt;
  rebuilt.name = read->name;
  for (const auto& row : *rows) {
    EXPECT_TRUE(row.in_yml);
    rebuilt.add_process(row.name, config_of(row));
  }
  EXPECT_EQ(rebuilt, document);
  ASSERT_TRUE(write_project_yml(folder, rebuilt, true));
  EXPECT_EQ(read_file(folder / "plax.yml"), first_text);
}

TEST_F(ProcessYmlSync, SavingUpdatesTheCommandRowOnly) {
  db.exec(
      "INSERT INTO processes (id, project_id, name, command, kind) VALUES (7, 1, 'api', 'sh', "
      "'terminal')");
  ProcessConfig api;
  api.command = "cargo run";
  auto first = save_process_config(db.handle(), 1, "api", api, true, false);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_NE(*first, 7);  // only commands are looked up: a new command row beside the terminal

  db.exec(
      fmt::format("UPDATE processes SET favorite = 1, display_name = 'API' WHERE id = {}", *first));
  api.command = "cargo run --release";
  auto second = save_process_config(db.handle(), 1, "api", api, false, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  auto row = get_process_row(db.handle(), *first);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->command, "cargo run --release");
  EXPECT_FALSE((*row)->in_yml);
  EXPECT_TRUE((*row)->favorite);  // settings the file does not carry are kept
  EXPECT_EQ((*row)->display_name, "API");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history"), 0);

  ASSERT_TRUE(save_process_config(db.handle(), 1, "api", api, true, true));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM command_trust_history WHERE process_name = 'api'"), 1);
  EXPECT_EQ(db.scalar(fmt::format("SELECT trusted FROM processes WHERE id = {}", *first)), 1);
}

TEST_F(ProcessYmlSync, FailedTrustRecordUndoesTheRowWrite) {
  // A trust-history failure must not leave the row written without its trust record.
  db.exec(
      "CREATE TRIGGER refuse_history BEFORE INSERT ON command_trust_history "
      "BEGIN SELECT RAISE(ABORT, 'history refused'); END;");
  ProcessConfig api;
  api.command = "cargo run";
  auto saved = save_process_config(db.handle(), 1, "api", api, true, true);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "Database error: history refused");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM processes"), 0);
}

TEST_F(ProcessYmlSync, MarkingNotInFileClearsEveryKind) {
  db.exec(
      "INSERT INTO processes (project_id, name, command, kind, in_yml) VALUES "
      "(1, 'api', 'x', 'command', 1), (1, 'api', 'y', 'terminal', 1), (1, 'other', 'z', 'command', "
      "1)");
  EXPECT_TRUE(mark_process_not_in_yml(db.handle(), 1, "api").value());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM processes WHERE in_yml = 1"), 1);
  EXPECT_FALSE(mark_process_not_in_yml(db.handle(), 1, "missing").value());
}

TEST(WorkspaceIdArgument, ReadsEitherKeyAndRefusesNonIntegers) {
  struct Case {
    const char* arguments;
    std::optional<int64_t> expected;
    const char* error_prefix;  // non-empty: the call fails
  };
  const std::vector<Case> cases = {
      {R"({"workspace_id": 4})", 4, ""},
      {R"({"workspaceId": 5, "workspace_id": 4})", 5, ""},
      {R"({"workspaceId": null, "workspace_id": 4})", std::nullopt, ""},
      {R"({})", std::nullopt, ""},
      {R"(null)", std::nullopt, ""},
      {R"({"workspaceId": -3})", -3, ""},
      {R"({"workspaceId": "4"})", {}, "Invalid value for workspaceId: invalid type: string"},
      {R"({"workspace_id": true})", {}, "Invalid value for workspaceId: "},
      {R"({"workspaceId": 1.5})", {}, "Invalid value for workspaceId: "},
      {R"({"workspaceId": 18446744073709551615})", {}, "Invalid value for workspaceId: "},
      {R"({"workspaceId": [1]})", {}, "Invalid value for workspaceId: "},
      {R"({"workspaceId": {}})", {}, "Invalid value for workspaceId: "},
  };
  for (const auto& c : cases) {
    auto result = read_workspace_id_argument(nlohmann::json::parse(c.arguments));
    if (*c.error_prefix) {
      ASSERT_FALSE(result) << c.arguments;
      EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    } else {
      ASSERT_TRUE(result) << c.arguments << ": " << result.error();
      EXPECT_EQ(*result, c.expected) << c.arguments;
    }
  }
}

}  // namespace
}  // namespace plax
