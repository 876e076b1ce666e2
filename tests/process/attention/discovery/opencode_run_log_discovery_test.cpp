#include "process/attention/discovery/opencode_run_log_discovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/unique_fd.hpp"
#include "process/attention/discovery/discovery_fixture.hpp"
#include "process/attention/discovery/provider_session_discovery.hpp"
#include "support/temp_dir.hpp"

namespace plax::attention {
namespace {

constexpr const char* kSession = "ses_0123456789abcdefABCDEFghij";

std::string run_start(const std::string& cwd, const std::string& run, int64_t ms) {
  return fmt::format(
      "INFO timestamp={} service=default message=\"creating instance\" "
      "directory={} run={}\n",
      test::rfc3339(ms), cwd, run);
}

std::string session_created(const std::string& cwd, const std::string& run, const std::string& id,
                            int64_t ms) {
  return fmt::format(
      "INFO timestamp={} service=session run={} message=created directory={} id={}\n",
      test::rfc3339(ms), run, cwd, id);
}

TEST(OpenCodeRunLog, SessionIdsHaveTheToolsOwnForm) {
  EXPECT_TRUE(is_opencode_session_id(kSession));
  EXPECT_FALSE(is_opencode_session_id("ses_0123456789abcdefABCDEFghi"));
  EXPECT_FALSE(is_opencode_session_id("ses_0123456789abcdefABCDEFghijk"));
  EXPECT_FALSE(is_opencode_session_id("ses_0123456789abcdefABCDEF-hij"));
  EXPECT_FALSE(is_opencode_session_id("ses_0123456789abcdefABCDEF_hij"));
  EXPECT_FALSE(is_opencode_session_id("sez_0123456789abcdefABCDEFghij"));
}

TEST(OpenCodeRunLog, TheRunStartedInTheLaunchFolderNamesItsSession) {
  const int64_t launch = test::now_ms();
  const std::string cwd = "/p/app";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> session;
    bool failure;
  };
  const Case cases[] = {
      {"run and session",
       run_start(cwd, "r1", launch) + session_created(cwd, "r1", kSession, launch), kSession,
       false},
      {"run start too old",
       run_start(cwd, "r1", launch - 5001) + session_created(cwd, "r1", kSession, launch),
       std::nullopt, false},
      {"other folder (letter case)",
       run_start("/p/APP", "r1", launch) + session_created("/p/APP", "r1", kSession, launch),
       std::nullopt, false},
      {"session of another run",
       run_start(cwd, "r1", launch) + session_created(cwd, "r2", kSession, launch), std::nullopt,
       false},
      {"malformed session id",
       run_start(cwd, "r1", launch) + session_created(cwd, "r1", "ses_short", launch), std::nullopt,
       false},
      {"two runs in the folder", run_start(cwd, "r1", launch) + run_start(cwd, "r2", launch),
       std::nullopt, true},
      {"two sessions of the run",
       run_start(cwd, "r1", launch) + session_created(cwd, "r1", kSession, launch) +
           session_created(cwd, "r1", "ses_9999999999abcdefABCDEFghij", launch),
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_opencode_session(c.text, cwd, launch, test::now_ms());
    ASSERT_EQ(!found, c.failure);
    if (found) {
      EXPECT_EQ(*found, c.session);
    }
  }
}

TEST(OpenCodeRunLog, ReadingStartsAtTheBaselineOnlyForTheSameLog) {
  EXPECT_EQ(run_log_start_offset({true, {0, 0, 0}, 100}, 150), 100u);
  EXPECT_EQ(run_log_start_offset({true, {0, 0, 0}, 100}, 40), 40u);
  EXPECT_EQ(run_log_start_offset({true, {1, 0, 0}, 100}, 150), 0u);
  EXPECT_EQ(run_log_start_offset({false, {0, 0, 0}, 100}, 150), 0u);
}

// A run log the test process holds open, as OpenCode holds its own.
struct RunLogFixture {
  plax::test::TempDir dir;
  std::filesystem::path log = dir / "log" / "run.log";
  std::filesystem::path cwd = dir / "project";
  platform::UniqueFd held;
  int64_t launch_ms = test::now_ms();

  RunLogFixture() {
    std::filesystem::create_directories(log.parent_path());
    std::filesystem::create_directories(cwd);
    std::ofstream(log) << "INFO older line of an earlier run\n";
  }
  void hold() { held.reset(::open(log.c_str(), O_RDONLY | O_CLOEXEC)); }
  void append(const std::string& text) { std::ofstream(log, std::ios::app) << text; }

  ProviderDiscoveryPlan plan() const {
    RunLogBaseline baseline{true, {0, 0, 0}, std::filesystem::file_size(log)};
    auto plan = test::plan_for(11, OpenCodeDiscovery{log, cwd, baseline});
    plan.launch_ms = launch_ms;
    return plan;
  }
};

DiscoveryOutcome run(const ProviderDiscoveryPlan& plan, ProviderSessionWorker& control) {
  ObservationServices services;
  std::optional<CodexLaunchLease> lease;
  DiscoveryContext context{plan, services, control, lease};
  return run_discovery_variant(context);
}

TEST(OpenCodeRunLog, AHeldLogNamingTheSessionTwiceIsFound) {
  RunLogFixture fixture;
  auto plan = fixture.plan();
  fixture.append(run_start(fixture.cwd.string(), "r1", fixture.launch_ms) +
                 session_created(fixture.cwd.string(), "r1", kSession, fixture.launch_ms));
  fixture.hold();
  ProviderSessionWorker control;
  EXPECT_EQ(run(plan, control), DiscoveryOutcome::found(kSession));
}

TEST(OpenCodeRunLog, ALogGrownPastTheBoundAfterTheLaunchIsANativeError) {
  RunLogFixture fixture;
  auto plan = fixture.plan();
  fixture.append(std::string(kMaxRunLogBytes, 'x') + "\n");
  fixture.hold();
  ProviderSessionWorker control;
  EXPECT_EQ(run(plan, control), DiscoveryOutcome::native_error());
}

TEST(OpenCodeRunLog, ALogNobodyHoldsOpenOnlyPostponesUntilStopped) {
  RunLogFixture fixture;
  auto plan = fixture.plan();
  fixture.append(run_start(fixture.cwd.string(), "r1", fixture.launch_ms) +
                 session_created(fixture.cwd.string(), "r1", kSession, fixture.launch_ms));
  ProviderSessionWorker control;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    request_provider_session_worker_stop(control);
  });
  EXPECT_EQ(run(plan, control), DiscoveryOutcome::no_result());
  stopper.join();
}

TEST(OpenCodeRunLog, InvalidUtf8AfterTheLaunchIsANativeError) {
  RunLogFixture fixture;
  auto plan = fixture.plan();
  fixture.append("INFO message=\"\xff\xfe\"\n");
  fixture.hold();
  ProviderSessionWorker control;
  EXPECT_EQ(run(plan, control), DiscoveryOutcome::native_error());
}

}  // namespace
}  // namespace plax::attention
