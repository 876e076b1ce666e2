#include "db/process_creation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "db/process_rows.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

class ProcessCreation : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO projects (id, name, path) VALUES (2, 'two', '/p/two');");
  }

  int64_t terminal(int64_t project_id, const std::string& name, ProcessPlacement placement = {}) {
    auto id = create_terminal_process_row(db.handle(), project_id, name, "sh", placement);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or(-1);
  }

  int64_t position_of(int64_t process_id) {
    return db.scalar(fmt::format("SELECT position FROM processes WHERE id = {}", process_id));
  }

  void add_command(int64_t project_id, const std::string& name) {
    db.exec(
        fmt::format("INSERT INTO processes (project_id, name, command, kind) VALUES ({}, '{}', "
                    "'make', 'command')",
                    project_id, name));
  }

  test::TestDatabase db;
};

// Each step creates one terminal in project 1; anchors name earlier steps by index.
struct PlacementStep {
  std::optional<size_t> after;
  std::optional<size_t> before;
  int64_t expected_position;
};

TEST_F(ProcessCreation, PlacementSpacesMidpointsAndRenumbers) {
  const std::vector<PlacementStep> steps = {
      {{}, {}, 0},     // first row of an empty project
      {{}, {}, 1000},  // appended
      {0, {}, 500},    // halfway to the next one
      {0, {}, 250},
      {0, {}, 125},
      {0, {}, 62},
      {0, {}, 31},
      {0, {}, 15},
      {0, {}, 7},
      {0, {}, 3},
      {0, {}, 1},
      {0, {}, 500},    // neighbours 0 and 1 are adjacent:
                       // renumbered first
      {{}, 0, -1000},  // before the first row
      {1, 0, -500},    // both anchors: the before-anchor wins
  };
  std::vector<int64_t> ids;
  for (size_t i = 0; i < steps.size(); ++i) {
    ProcessPlacement placement;
    if (steps[i].after) placement.after_process_id = ids.at(*steps[i].after);
    if (steps[i].before) placement.before_process_id = ids.at(*steps[i].before);
    ids.push_back(terminal(1, fmt::format("t{}", i), placement));
    EXPECT_EQ(position_of(ids.back()), steps[i].expected_position) << "step " << i;
  }
  // After the renumbering, the older rows stand 1000 apart in their earlier order.
  EXPECT_EQ(position_of(ids[0]), 0);
  EXPECT_EQ(position_of(ids[10]), 1000);
  EXPECT_EQ(position_of(ids[1]), 10000);
}

TEST_F(ProcessCreation, ForeignAnchorAppendsAndUniversalAgentsAlwaysAppend) {
  const int64_t first = terminal(1, "a");
  const int64_t other_project = terminal(2, "elsewhere");
  const int64_t foreign = terminal(1, "b", {.after_process_id = other_project});
  EXPECT_EQ(position_of(foreign), 1000);
  const int64_t unknown = terminal(1, "c", {.before_process_id = 999});
  EXPECT_EQ(position_of(unknown), 2000);
  terminal(1, "d", {.before_process_id = first});  // -1000, not the end

  auto universal = create_universal_agent_process_row(db.handle(), 1, "Universal", "uni");
  ASSERT_TRUE(universal) << universal.error().display();
  EXPECT_EQ(position_of(*universal), 3000);

  auto row = get_process_row(db.handle(), *universal);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->kind, "universal_agent");
  EXPECT_TRUE((*row)->trusted);
  EXPECT_FALSE((*row)->auto_start);
  EXPECT_FALSE((*row)->in_yml);
}

TEST_F(ProcessCreation, AgentRowCarriesItsToolAndInstallation) {
  db.exec("INSERT INTO agent_tools (id, name, command) VALUES (50, 'Custom', 'custom')");
  auto agent = create_agent_process_row(db.handle(), 1, "Custom", "custom --x", 50, std::nullopt);
  ASSERT_TRUE(agent) << agent.error().display();
  auto row = get_process_row(db.handle(), *agent);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->kind, "agent");
  EXPECT_EQ((*row)->agent_tool_id, 50);
  EXPECT_EQ((*row)->agent_tool_installation_id, std::nullopt);
  EXPECT_EQ((*row)->command, "custom --x");
}

TEST_F(ProcessCreation, NamesAreSharedWithinASideButNotAcrossTheDivide) {
  add_command(1, "build");
  terminal(1, "shell");
  db.exec("INSERT INTO agent_tools (id, name, command) VALUES (50, 'Custom', 'custom')");

  auto refused = create_agent_process_row(db.handle(), 1, "build", "custom", 50, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Database error: Cannot use name 'build' for a agent process: name is owned by an "
            "existing command process");
  auto fields = cross_kind_collision_of(refused.error());
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (CrossKindProcessNameCollision{"build", "agent", "command"}));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM processes WHERE kind = 'agent'"), 0);

  auto terminal_refused = create_terminal_process_row(db.handle(), 1, "build", "sh", {});
  ASSERT_FALSE(terminal_refused);
  EXPECT_EQ(terminal_refused.error().display(),
            "Database error: Cannot use name 'build' for a terminal process: name is owned by an "
            "existing command process");

  EXPECT_TRUE(create_agent_process_row(db.handle(), 1, "shell", "custom", 50, std::nullopt));
  EXPECT_TRUE(create_terminal_process_row(db.handle(), 1, "shell", "sh", {}));
  // The same name in another project is free.
  EXPECT_TRUE(create_terminal_process_row(db.handle(), 2, "build", "sh", {}));

  // A command may not take a name that a terminal holds; a row's own name is ignored.
  auto checked = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return lookup_cross_kind_name_collision(connection, 1, "shell", "command", std::nullopt);
  });
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ((*checked)->existing_kind, "terminal");
  const int64_t build_id =
      db.scalar("SELECT id FROM processes WHERE name = 'build' AND project_id = 1");
  auto own_name = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return find_cross_kind_name_collision(connection, 1, "build", "command", build_id);
  });
  EXPECT_TRUE(own_name);
}

TEST_F(ProcessCreation, CollisionFieldsSurviveAwkwardNames) {
  const CrossKindProcessNameCollision awkward{"it's ' for a x process", "terminal", "command"};
  EXPECT_EQ(cross_kind_collision_of(ProcessDatabaseError::database(awkward.display())), awkward);
  EXPECT_EQ(cross_kind_collision_of(ProcessDatabaseError::validation(awkward.display())),
            std::nullopt);
  EXPECT_EQ(cross_kind_collision_of(ProcessDatabaseError::database("disk I/O error")),
            std::nullopt);
}

TEST_F(ProcessCreation, AutomaticNamesSkipOnlyCommandNames) {
  struct Case {
    std::vector<std::string> commands;
    std::vector<std::string> terminals;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, {}, "Terminal"},
      {{}, {"Terminal", "Terminal"}, "Terminal"},
      {{"Terminal"}, {}, "Terminal 2"},
      {{"Terminal", "Terminal 2"}, {"Terminal 3"}, "Terminal 3"},
  };
  int64_t project_id = 10;
  for (const Case& c : cases) {
    db.exec(fmt::format("INSERT INTO projects (id, name, path) VALUES ({0}, 'p{0}', '/p/{0}')",
                        project_id));
    for (const auto& name : c.commands) add_command(project_id, name);
    for (const auto& name : c.terminals) terminal(project_id, name);
    auto name = next_terminal_name(db.handle(), project_id);
    ASSERT_TRUE(name) << name.error().display();
    EXPECT_EQ(*name, c.expected) << "project " << project_id;
    ++project_id;
  }

  auto indexed = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return next_available_process_name(connection, 1, "Universal", 0);
  });
  ASSERT_TRUE(indexed);
  EXPECT_EQ(*indexed, "Universal 0");

  add_command(1, "Max 4294967295");
  auto exhausted = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return next_available_process_name(connection, 1, "Max", 4294967295u);
  });
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().display(),
            "Validation error: No automatic process name is available for 'Max'");
}

TEST_F(ProcessCreation, FailedCreationLeavesNoRowAndNoTransaction) {
  // A missing project violates the foreign key at insert time.
  auto failed = create_terminal_process_row(db.handle(), 77, "t", "sh", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ProcessDatabaseError::Kind::Database);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM processes"), 0);
  // The handle is still usable: nothing was left open or quarantined.
  EXPECT_TRUE(create_terminal_process_row(db.handle(), 1, "t", "sh", {}));
}

TEST_F(ProcessCreation, ConcurrentCreationsSerialise) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto id =
            create_terminal_process_row(db.handle(), 1, fmt::format("t{}-{}", t, i), "sh", {});
        EXPECT_TRUE(id);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(db.scalar("SELECT COUNT(DISTINCT position) FROM processes"), 40);
  EXPECT_EQ(db.scalar("SELECT MAX(position) FROM processes"), 39000);
}

}  // namespace
}  // namespace plax
