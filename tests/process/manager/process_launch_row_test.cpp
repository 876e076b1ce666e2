#include "process/manager/process_launch_row.hpp"

#include <gtest/gtest.h>

#include "process/instance/process_kill.hpp"
#include "process/instance/run/run_fixture.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

TEST(StoredEnvironmentTest, OnlyAJsonObjectOfStringsIsReadable) {
  struct Case {
    std::optional<std::string> column;
    bool readable;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"", true},
      {"  \n", true},
      {R"({})", true},
      {R"({"A":"1","B":""})", true},
      {R"({"A":"1"}  )", true},
      {R"({"A":"1"} x)", false},
      {R"({"A":1})", false},
      {R"({"A":null})", false},
      {R"(["A"])", false},
      {R"("A=1")", false},
      {R"({"A":"1")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column.value_or("<NULL>"));
    EXPECT_EQ(stored_environment_is_readable(c.column), c.readable);
  }
}

class ProcessLaunchRowTest : public ::testing::Test {
 protected:
  ProcessLaunchRowTest() {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'web', '/');"
        "INSERT INTO processes (id, project_id, name, command, kind, working_dir, env) VALUES "
        "(10, 1, 'greeter', 'printf \"%s\\n\" \"$GREETING\"', 'command', '/', "
        "'{\"GREETING\":\"hello-from-row\"}'),"
        "(11, 1, 'broken', 'env', 'command', '/', '{\"GREETING\":\"hi\"} trailing');");
  }

  test::TestDatabase db;
};

// The damaged column still never fails a listing or a lookup, but it stops a launch.
TEST_F(ProcessLaunchRowTest, MalformedStoredEnvironmentRefusesTheLaunchOnly) {
  auto listed = list_project_processes(db.handle(), 1);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  auto looked_up = get_process_row(db.handle(), 11);
  ASSERT_TRUE(looked_up && *looked_up);
  EXPECT_TRUE((*looked_up)->env.empty());

  auto launch = read_process_for_launch(db.handle(), 11);
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().display(),
            "Refusing to launch process 11 (broken): its stored environment is not a JSON object "
            "of strings; fix or clear the process's environment");

  auto missing = read_process_for_launch(db.handle(), 99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Process not found: 99");
}

TEST_F(ProcessLaunchRowTest, StoredEnvironmentReachesTheChild) {
  auto row = read_process_for_launch(db.handle(), 10);
  ASSERT_TRUE(row) << row.error().display();
  ProcessLaunchConfig config = launch_config_from_row(*row, "web");
  EXPECT_EQ(config.environment.at("GREETING"), "hello-from-row");
  ProcessInstanceHandle handle = test::start_instance(std::move(config));
  const std::string output = test::pump_output_to_end(handle);
  EXPECT_NE(output.find("hello-from-row"), std::string::npos) << output;
  (void)kill_process_instance(*handle->lock_ignoring_poison(), KillWaitMode::Bounded);
}

}  // namespace
}  // namespace plax
