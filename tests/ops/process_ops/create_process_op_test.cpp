#include "ops/process_ops/create_process_op.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "execution_profiles/command_line_words.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

class RecordingEvents : public EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override {
    sent.push_back(std::string(event) + " " + payload.dump());
    return {};
  }
  std::vector<std::string> sent;
};

// Project 1 lives in a real folder with a subfolder "src" and a file "notes.txt". Agent tool
// 10 ("Claude") has an installation for the host environment; tool 11 is disabled.
class CreateProcessOpTest : public testing::Test {
 protected:
  void SetUp() override {
    project_dir = db.dir().path() / "project";
    std::filesystem::create_directories(project_dir / "src");
    std::ofstream(project_dir / "notes.txt") << "x";
    db.exec("INSERT INTO projects (id, name, path) VALUES (1, 'one', '" + project_dir.string() +
            "');"
            "INSERT INTO agent_tools (id, name, command, default_args, tool_type) "
            "  VALUES (10, 'Claude', 'claude', '', 'claude');"
            "INSERT INTO agent_tools (id, name, command, default_args, tool_type, enabled) "
            "  VALUES (11, 'Off', 'off', '', 'generic', 0);"
            "DELETE FROM agent_tool_installations WHERE agent_tool_id IN (10, 11);"
            "INSERT INTO agent_tool_installations (id, agent_tool_id, env_key, command, "
            "  default_args) VALUES (20, 10, 'windows', '/usr/bin/claude', '--verbose');");
  }

  std::expected<CreatedProcess, ProcessOperationError> create(CreateProcessRequest request) {
    request.project_id = 1;
    return create_process_op(ProcessOperationContext{db.handle(), &events}, std::move(request));
  }

  CreatedProcess created(CreateProcessRequest request) {
    auto made = create(std::move(request));
    EXPECT_TRUE(made) << made.error().display();
    return made.value_or(CreatedProcess{});
  }

  std::string column(int64_t id, const std::string& name) {
    return db.text("SELECT COALESCE(CAST(" + name +
                   " AS TEXT), '<null>') FROM processes WHERE id = " + std::to_string(id));
  }

  static CreateProcessRequest terminal(std::optional<std::string> name = std::nullopt) {
    CreateProcessRequest request;
    request.name = std::move(name);
    return request;
  }

  static CreateProcessRequest agent(std::optional<int64_t> parent = std::nullopt) {
    CreateProcessRequest request;
    request.launch = AgentToolLaunch{10};
    request.parent_process_id = parent;
    return request;
  }

  test::TestDatabase db;
  std::filesystem::path project_dir;
  RecordingEvents events;
};

TEST_F(CreateProcessOpTest, ATerminalRowIsWrittenAndAnnounced) {
  const CreatedProcess made = created(terminal());
  EXPECT_EQ(made.name, "Terminal");
  EXPECT_EQ(made.kind, ProcessKind::Terminal);
  EXPECT_FALSE(made.agent_tool_type);
  const auto id = std::to_string(made.process_id);
  EXPECT_EQ(db.text("SELECT kind || ' ' || position || ' ' || trusted || auto_start || "
                    "auto_restart || in_yml || ' ' || notification_level || "
                    "notifications_enabled || notifications_muted FROM processes WHERE id = " +
                    id),
            "terminal 0 1000 all10");
  EXPECT_EQ(column(made.process_id, "display_name"), "<null>");
  EXPECT_EQ(column(made.process_id, "working_dir"), "<null>");
  EXPECT_FALSE(column(made.process_id, "command").empty());
  EXPECT_EQ(events.sent,
            (std::vector<std::string>{
                R"(project-config-changed {"projectId":1,"reason":"process_created"})"}));
}

TEST_F(CreateProcessOpTest, PositionsFollowTheCurrentMaximumWhateverTheGaps) {
  db.exec(
      "INSERT INTO processes (project_id, name, command, kind, position) "
      "VALUES (1, 'web', 'npm start', 'command', 4321)");
  const CreatedProcess first = created(terminal());
  const CreatedProcess second = created(terminal());
  EXPECT_EQ(column(first.process_id, "position"), "5321");
  EXPECT_EQ(column(second.process_id, "position"), "6321");
}

TEST_F(CreateProcessOpTest, AutomaticNamesAvoidOnlyCommands) {
  db.exec(
      "INSERT INTO processes (project_id, name, command, kind) "
      "VALUES (1, 'Terminal', 'make', 'command'), (1, 'Claude', 'x', 'command')");
  EXPECT_EQ(created(terminal()).name, "Terminal 2");
  // Another terminal may share the name: only commands hold names apart.
  EXPECT_EQ(created(terminal()).name, "Terminal 2");
  const CreatedProcess spawned = created(agent());
  EXPECT_EQ(spawned.name, "Claude 2");
  EXPECT_EQ(column(spawned.process_id, "display_name"), "<null>");
}

TEST_F(CreateProcessOpTest, ARequestedNameClashesOnlyWithACommand) {
  db.exec(
      "INSERT INTO processes (project_id, name, command, kind) "
      "VALUES (1, 'web', 'npm start', 'command'), (1, 'helper', 'claude', 'agent')");
  auto clash = create(terminal("web"));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), ProcessOperationError::duplicate_process_name("web"));
  const CreatedProcess shared = created(terminal("helper"));
  EXPECT_EQ(column(shared.process_id, "display_name"), "helper");
  // The refused creation announced nothing.
  EXPECT_EQ(events.sent.size(), 1u);
}

TEST_F(CreateProcessOpTest, ParentsAreCheckedInTheTransaction) {
  db.exec(
      "INSERT INTO processes (id, project_id, name, command, kind) VALUES "
      "(50, 1, 'root', 'claude', 'agent'),"
      "(51, 1, 'mid', 'claude', 'agent'),"
      "(52, 1, 'leaf', 'sh', 'terminal');"
      "UPDATE processes SET parent_process_id = 50 WHERE id = 51;"
      "UPDATE processes SET parent_process_id = 51 WHERE id = 52;"
      "INSERT INTO process_closures (process_id, root_process_id, descendant_policy) "
      "VALUES (50, 50, 'close_descendants');");
  auto closing = create(agent(52));
  ASSERT_FALSE(closing);
  EXPECT_EQ(closing.error(),
            ProcessOperationError::operation_failed(
                "Validation error: Parent process 52 or one of its ancestors is closing"));

  auto missing = create(agent(99));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ProcessOperationError::operation_failed(
                                 "Not found: Parent process 99 no longer exists"));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM processes"), 3);
  EXPECT_TRUE(events.sent.empty());
}

TEST_F(CreateProcessOpTest, AParentLoopEndsTheWalk) {
  db.exec(
      "INSERT INTO processes (id, project_id, name, command, kind) VALUES "
      "(60, 1, 'a', 'sh', 'terminal'), (61, 1, 'b', 'sh', 'terminal');"
      "UPDATE processes SET parent_process_id = 61 WHERE id = 60;"
      "UPDATE processes SET parent_process_id = 60 WHERE id = 61;");
  const CreatedProcess made = created(agent(60));
  EXPECT_FALSE(made.parent_is_agent);
  EXPECT_EQ(column(made.process_id, "parent_process_id"), "60");
}

TEST_F(CreateProcessOpTest, AnAgentOfAnAgentIsQuietATerminalOfAnAgentIsNot) {
  db.exec(
      "INSERT INTO processes (id, project_id, name, command, kind) "
      "VALUES (70, 1, 'lead', 'claude', 'agent')");
  const CreatedProcess sub_agent = created(agent(70));
  EXPECT_TRUE(sub_agent.parent_is_agent);
  EXPECT_EQ(sub_agent.agent_tool_type, AgentToolType::Claude);
  EXPECT_EQ(db.text("SELECT notification_level || notifications_enabled || notifications_muted || "
                    "' ' || agent_tool_id || ' ' || agent_tool_installation_id FROM processes "
                    "WHERE id = " +
                    std::to_string(sub_agent.process_id)),
            "none01 10 20");

  CreateProcessRequest shell = terminal();
  shell.parent_process_id = 70;
  const CreatedProcess sub_terminal = created(shell);
  EXPECT_TRUE(sub_terminal.parent_is_agent);
  EXPECT_EQ(column(sub_terminal.process_id, "notification_level"), "all");
}

TEST_F(CreateProcessOpTest, ExtraArgumentsAreStoredAsWordsOfOneCommandLine) {
  CreateProcessRequest request = agent();
  request.extra_args = {"--prompt", "fix it; then $(rm -rf ~) and `id`", "it's \"quoted\""};
  const CreatedProcess made = created(request);
  auto words = split_command_line(column(made.process_id, "command"), false);
  ASSERT_TRUE(words);
  EXPECT_EQ(words->program, "/usr/bin/claude");
  std::vector<std::string> expected = {"--verbose"};
  expected.insert(expected.end(), request.extra_args.begin(), request.extra_args.end());
  EXPECT_EQ(words->args, expected);

  request.extra_args = {"ok", "two\nlines"};
  auto refused = create(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "extra_args[1] contains a line break");
}

TEST_F(CreateProcessOpTest, AgentToolsMustExistBeEnabledAndHaveAnInstallation) {
  CreateProcessRequest missing = agent();
  missing.launch = AgentToolLaunch{99};
  EXPECT_EQ(create(missing).error(), ProcessOperationError::agent_tool_not_found(99));
  CreateProcessRequest disabled = agent();
  disabled.launch = AgentToolLaunch{11};
  EXPECT_EQ(create(disabled).error(), ProcessOperationError::agent_tool_disabled(11));

  db.exec("UPDATE agent_tool_installations SET health_status = 'missing' WHERE id = 20");
  CreateProcessRequest by_installation = agent();
  by_installation.launch = AgentToolInstallationLaunch{20};
  EXPECT_EQ(create(by_installation).error(),
            ProcessOperationError::operation_message(
                "Agent tool installation with id 20 is not ready (health: missing)"));
  db.exec("UPDATE agent_tool_installations SET enabled = 0 WHERE id = 20");
  EXPECT_EQ(create(agent()).error(),
            ProcessOperationError::operation_message(
                "Agent tool 10 has no enabled installation for project 1 environment 'windows'"));
}

TEST_F(CreateProcessOpTest, WorkingFoldersAreCanonicalDirectories) {
  CreateProcessRequest relative = terminal();
  relative.working_dir = "src";
  EXPECT_EQ(column(created(relative).process_id, "working_dir"),
            std::filesystem::canonical(project_dir / "src").string());
  CreateProcessRequest dot = terminal();
  dot.working_dir = ".";
  EXPECT_EQ(column(created(dot).process_id, "working_dir"),
            std::filesystem::canonical(project_dir).string());

  struct Refusal {
    std::string requested;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"   ", "working_dir must name an existing directory"},
      {"notes.txt", "working_dir '" +
                        std::filesystem::canonical(project_dir / "notes.txt").string() +
                        "' is not a directory"},
      {"absent", "working_dir '" + (project_dir / "absent").string() +
                     "' is unavailable: No such file or directory"},
  };
  for (const Refusal& r : refusals) {
    CreateProcessRequest request = terminal();
    request.working_dir = r.requested;
    auto refused = create(request);
    ASSERT_FALSE(refused) << r.requested;
    EXPECT_EQ(refused.error(), ProcessOperationError::operation_message(r.message));
  }
}

TEST_F(CreateProcessOpTest, BlankWorkingFolderIsRefusedBeforeTheProjectIsRead) {
  auto refused = create_process_op(ProcessOperationContext{db.handle(), nullptr},
                                   CreateProcessRequest{.project_id = 404, .working_dir = " "});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "working_dir must name an existing directory");
  auto unknown = create_process_op(ProcessOperationContext{db.handle(), nullptr},
                                   CreateProcessRequest{.project_id = 404, .working_dir = "."});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), ProcessOperationError::operation_failed("Project not found"));
}

}  // namespace
}  // namespace plax
