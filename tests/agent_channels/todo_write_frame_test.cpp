#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_channels/todo_fixture.hpp"
#include "todo_db/todo_write_frame.hpp"

namespace plax::agent_channels {
namespace {

using Json = nlohmann::json;

/// Turns the timing switch on for one test and collects the lines written meanwhile.
class TimingCapture {
 public:
  TimingCapture() {
    override_todo_write_timings_switch(true);
    testing::internal::CaptureStderr();
  }
  ~TimingCapture() { override_todo_write_timings_switch(std::nullopt); }

  std::vector<Json> lines() {
    const std::string text = testing::internal::GetCapturedStderr();
    std::vector<Json> out;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      if (line.starts_with("{")) out.push_back(Json::parse(line));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
};

TEST(TodoWriteTimingSwitchTest, ValuesThatTurnItOn) {
  struct Case {
    std::optional<std::string_view> value;
    bool on;
  };
  const Case cases[] = {
      {"1", true},       {" Yes\t", true}, {"TRUE", true},        {"on", true},    {"2", false},
      {"enable", false}, {"", false},      {std::nullopt, false}, {"\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(todo_write_timings_value_enabled(c.value), c.on) << c.value.value_or("(unset)");
  }
}

class TodoWriteFrameTest : public test::TodoFixture {
 protected:
  // A store-locked write whose own scope covers only its transaction.
  AgentResult<int> locked_write(bool fail_check, bool fail_body) {
    return with_todo_store_lock(store(), [&](sqlite::Connection& c) -> AgentResult<int> {
      if (fail_check) return std::unexpected(AgentChannelsError::invalid_input("bad"));
      return run_todo_transaction(
          c, "todo_create", [&](sqlite::Connection& tx) -> AgentResult<int> {
            if (auto ran = agent_exec(tx, "INSERT INTO todos (project_id, title) VALUES (1, 'x')");
                !ran) {
              return std::unexpected(ran.error());
            }
            if (fail_body) return std::unexpected(AgentChannelsError::not_found("gone"));
            return 7;
          });
    });
  }
};

TEST_F(TodoWriteFrameTest, NoLineWhileTheSwitchIsOff) {
  override_todo_write_timings_switch(false);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(locked_write(false, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  override_todo_write_timings_switch(std::nullopt);
}

TEST_F(TodoWriteFrameTest, TransactionScopeLineHasNoLockTimesAndOuterScopeHasThem) {
  TimingCapture capture;
  EXPECT_TRUE(locked_write(false, false));
  EXPECT_FALSE(locked_write(true, false)) << "a refused check opens no scope";
  EXPECT_FALSE(locked_write(false, true));
  // The calling operation's scope around the whole call: one line, with the lock times.
  auto whole = with_todo_write_timing("todo_lock", [&] { return locked_write(false, false); });
  EXPECT_TRUE(whole);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["source"], "AgentChannelsTodoWriteDiagnostics");
  EXPECT_EQ(lines[0]["operation"], "todo_create");
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[0]["timings_us"]["mutex_wait"], 0);
  EXPECT_EQ(lines[0]["timings_us"]["mutex_hold"], 0);
  std::vector<std::string> keys;
  for (auto& [key, value] : lines[0]["timings_us"].items()) keys.push_back(key);
  EXPECT_EQ(keys.size(), 10u);
  EXPECT_EQ(lines[1]["ok"], false);
  EXPECT_EQ(lines[2]["operation"], "todo_lock");
  const Json& t = lines[2]["timings_us"];
  EXPECT_GE(t["total"].get<int64_t>(),
            t["mutex_wait"].get<int64_t>() + t["mutex_hold"].get<int64_t>());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM todos"), 2) << "the failed body rolled back";
}

TEST_F(TodoWriteFrameTest, TheLineMembersComeInTheirOrder) {
  AgentChannelsTodoWriteDiagnostics record;
  record.operation = "todo_delete";
  record.started = std::chrono::steady_clock::time_point(std::chrono::seconds(10));
  record.tx_body = std::chrono::nanoseconds(2999);
  const std::string line = todo_write_timing_line(
      record, true, record.started + std::chrono::microseconds(40),
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1234)));
  EXPECT_EQ(line,
            "{\"ts\":1234,\"source\":\"AgentChannelsTodoWriteDiagnostics\",\"operation\":"
            "\"todo_delete\",\"ok\":true,\"timings_us\":{\"total\":40,\"mutex_wait\":0,"
            "\"mutex_hold\":0,\"tx_open\":0,\"tx_body\":2,\"tx_commit\":0,\"prewrite_rereads\":0,"
            "\"blocker_hydration\":0,\"lock_owner_reads\":0,\"postwrite_reloads\":0}}");
}

TEST_F(TodoWriteFrameTest, ALeftOpenTransactionQuarantinesTheStore) {
  TimingCapture capture;
  auto left_open = with_todo_write_timing("todo_transfer", [&] {
    return with_todo_store_lock(
        store(), [](sqlite::Connection& c) -> AgentResult<void> { return agent_exec(c, "BEGIN"); });
  });
  ASSERT_FALSE(left_open);
  EXPECT_EQ(left_open.error().kind(), AgentChannelsError::Kind::ConnectionQuarantined);
  auto later = with_todo_write_timing("todo_transfer", [&] { return locked_write(false, false); });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(),
            "Agent channels unavailable: connection quarantined after unresolved transaction");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["ok"], false);
  EXPECT_EQ(lines[1]["ok"], false);
}

TEST_F(TodoWriteFrameTest, TwoThreadsWriteTwoLinesOfTheirOwn) {
  TimingCapture capture;
  std::thread other([&] {
    EXPECT_TRUE(with_todo_write_timing("todo_unlock", [&] { return locked_write(false, false); }));
  });
  EXPECT_TRUE(with_todo_write_timing("todo_lock", [&] { return locked_write(false, false); }));
  other.join();
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  std::set<std::string> labels{lines[0]["operation"], lines[1]["operation"]};
  EXPECT_EQ(labels, (std::set<std::string>{"todo_lock", "todo_unlock"}));
}

}  // namespace
}  // namespace plax::agent_channels
