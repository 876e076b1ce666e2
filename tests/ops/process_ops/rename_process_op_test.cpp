#include "ops/process_ops/rename_process_op.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Project 1: command "web" (trusted, listed in plax.yml, with trust history), terminals
// "shell" and "other"; project 2 holds process 9.
class RenameProcessOpTest : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one'), (2, 'two', '/p/two');"
        "INSERT INTO processes (id, project_id, name, command, kind, in_yml, trusted) VALUES "
        "  (1, 1, 'web', 'npm start', 'command', 1, 1),"
        "  (2, 1, 'shell', 'sh', 'terminal', 0, 1),"
        "  (3, 1, 'other', 'sh', 'terminal', 0, 1),"
        "  (9, 2, 'far', 'sh', 'terminal', 0, 1);"
        "INSERT OR IGNORE INTO command_trust_history (project_id, process_name) "
        "  VALUES (1, 'web');");
    hosts.rename_running_instance = [this](int64_t id, std::string_view name) {
      calls.push_back("instance " + std::to_string(id) + " " + std::string(name));
    };
    hosts.rename_in_project_yml = [this](int64_t project, std::string_view from,
                                         std::string_view to) -> std::expected<void, std::string> {
      calls.push_back("yml " + std::to_string(project) + " " + std::string(from) + " -> " +
                      std::string(to));
      if (yml_failure) return std::unexpected(*yml_failure);
      return {};
    };
  }

  std::expected<ProcessRenameResult, ProcessOperationError> rename(int64_t id, std::string name,
                                                                   int64_t scope = 1) {
    return rename_process_op(ProcessOperationContext{db.handle(), &events}, hosts,
                             ProcessRenameRequest{id, std::move(name), scope});
  }

  test::TestDatabase db;
  RecordingEvents events;
  ProcessRenameHosts hosts;
  std::vector<std::string> calls;
  std::optional<std::string> yml_failure;
};

constexpr std::string_view kReloaded =
    R"(project-config-changed {"projectId":1,"reason":"reloaded"})";

TEST_F(RenameProcessOpTest, ACommandIsRenamedEverywhereAndKeepsItsTrust) {
  auto renamed = rename(1, "  api  ");
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(*renamed, (ProcessRenameResult{1, 1, "web", "api", true}));
  EXPECT_EQ(db.text("SELECT name || '/' || display_name FROM processes WHERE id = 1"), "api/api");
  EXPECT_EQ(db.text("SELECT process_name FROM command_trust_history WHERE project_id = 1"), "api");
  EXPECT_EQ(calls, (std::vector<std::string>{"instance 1 api", "yml 1 web -> api"}));
  EXPECT_EQ(events.sent, std::vector<std::string>{std::string(kReloaded)});
}

TEST_F(RenameProcessOpTest, AnUnlistedProcessNeverTouchesPlaxYml) {
  ASSERT_TRUE(rename(2, "main"));
  EXPECT_EQ(calls, (std::vector<std::string>{"instance 2 main"}));
}

TEST_F(RenameProcessOpTest, TheSameNameOnlyFillsTheDisplayName) {
  auto same = rename(2, " shell ");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->changed);
  EXPECT_EQ(db.text("SELECT display_name FROM processes WHERE id = 2"), "shell");
  EXPECT_EQ(events.sent.size(), 1u);
  // Once filled, renaming to the same name writes and announces nothing.
  ASSERT_TRUE(rename(2, "shell"));
  EXPECT_EQ(events.sent.size(), 1u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(RenameProcessOpTest, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    int64_t id;
    std::string name;
    int64_t scope;
    ProcessOperationError error;
  };
  const std::vector<Case> cases = {
      // Another terminal's name is refused although creation would allow it.
      {2, "other", 1, ProcessOperationError::duplicate_process_name("other")},
      {2, "web", 1, ProcessOperationError::duplicate_process_name("web")},
      {2, " \t ", 1, ProcessOperationError::empty_process_name()},
      {9, "x", 1, ProcessOperationError::process_out_of_scope(9)},
      {44, "x", 1, ProcessOperationError::process_no_longer_exists()},
  };
  for (const Case& c : cases) {
    auto refused = rename(c.id, c.name, c.scope);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM processes WHERE name = display_name"), 0);
  EXPECT_TRUE(events.sent.empty());
  EXPECT_TRUE(calls.empty());
}

TEST_F(RenameProcessOpTest, AFailedYamlStepKeepsTheRenameAndItsEvent) {
  yml_failure = "Failed to replace plax.yml atomically: disk full";
  auto renamed = rename(1, "api");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), ProcessOperationError::operation_failed(*yml_failure));
  EXPECT_EQ(db.text("SELECT name FROM processes WHERE id = 1"), "api");
  EXPECT_EQ(events.sent, std::vector<std::string>{std::string(kReloaded)});
}

}  // namespace
}  // namespace plax
