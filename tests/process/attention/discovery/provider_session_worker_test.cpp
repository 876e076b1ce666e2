#include "process/attention/discovery/provider_session_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "process/attention/discovery/discovery_fixture.hpp"
#include "process/attention/discovery/provider_session_discovery.hpp"
#include "process/attention/discovery/session_discovery_diagnostics.hpp"
#include "support/temp_dir.hpp"

namespace plax::attention {
namespace {

using test::DiagnosticsProbe;
using test::plan_for;
using test::worker_ended;

bool contains(const std::vector<std::string>& events, std::string_view name) {
  return std::ranges::find(events, name) != events.end();
}

// A discovery that keeps waiting until it is stopped and then claims to have found a
// session: exactly the late finding a stop must keep from being reported.
ClaudeDiscovery finds_when_stopped(std::shared_ptr<std::atomic<int>> ended) {
  return ClaudeDiscovery{[ended](DiscoveryContext& context) {
    while (wait_or_stop(context.control, std::chrono::milliseconds(5))) {
    }
    ended->fetch_add(1);
    return DiscoveryOutcome::found("0b3c5d2e-1f4a-4b6c-8d9e-0a1b2c3d4e5f");
  }};
}

TEST(ProviderSessionWorker, AmpOnARunningProcessReportsOneNativeErrorAndLeavesTheRegistry) {
  DiagnosticsProbe probe;
  auto registry = std::make_shared<ProviderSessionWorkerRegistry>();
  ASSERT_TRUE(
      start_provider_session_worker(registry, plan_for(41, AmpDiscovery{}), probe.services()));
  ASSERT_TRUE(worker_ended(*registry, 41));

  auto records = probe.drain();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["message"], "agent-session-native-error");
  EXPECT_EQ(records[0]["level"], "error");
  const auto& meta = records[0]["meta"];
  EXPECT_EQ(meta["provider"], "amp");
  EXPECT_EQ(meta["result"], "error");
  EXPECT_EQ(meta["source"], "provider_native");
  EXPECT_EQ(meta["processId"], 41);
  EXPECT_EQ(meta["providerVersion"], "runtime-capability");
  EXPECT_TRUE(meta.contains("elapsedMs"));
}

TEST(ProviderSessionWorker, AProcessThatIsGoneOrReplacedEndsWithoutAReport) {
  DiagnosticsProbe probe;
  auto registry = std::make_shared<ProviderSessionWorkerRegistry>();
  auto same_pid_other_start = test::this_process();
  same_pid_other_start.creation_time += 1;
  for (auto process : {same_pid_other_start, ProcessStartIdentity{0, 0}}) {
    ASSERT_TRUE(start_provider_session_worker(registry, plan_for(42, CopilotDiscovery{}, process),
                                              probe.services()));
    ASSERT_TRUE(worker_ended(*registry, 42));
  }
  EXPECT_TRUE(probe.drain().empty());
}

TEST(ProviderSessionWorker, ANewStartStopsTheOldWorkerWhichNeverReportsNorRemovesTheNewEntry) {
  DiagnosticsProbe probe;
  auto registry = std::make_shared<ProviderSessionWorkerRegistry>();
  auto ended = std::make_shared<std::atomic<int>>(0);

  ASSERT_TRUE(start_provider_session_worker(registry, plan_for(7, finds_when_stopped(ended)),
                                            probe.services()));
  auto first = registered_provider_worker(*registry, 7);
  ASSERT_TRUE(first);
  ASSERT_TRUE(start_provider_session_worker(registry, plan_for(7, finds_when_stopped(ended)),
                                            probe.services()));
  auto second = registered_provider_worker(*registry, 7);
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->stop.load());

  while (ended->load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The old worker has gone its way; the new one's entry stands, alone.
  for (int round = 0; round < 100 && first.use_count() > 1; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(registered_provider_worker(*registry, 7), second);
  {
    std::lock_guard table(registry->table_mutex);
    EXPECT_EQ(registry->workers.size(), 1u);
  }

  stop_provider_session_worker(*registry, 7);
  ASSERT_TRUE(worker_ended(*registry, 7));
  EXPECT_EQ(ended->load(), 2);
  EXPECT_FALSE(contains(probe.events(), "agent-session-observation"));
}

TEST(ProviderSessionWorker, AFoundSessionGoesToTheObservationJudge) {
  DiagnosticsProbe probe;
  auto registry = std::make_shared<ProviderSessionWorkerRegistry>();
  ClaudeDiscovery finds_at_once{[](DiscoveryContext&) {
    return DiscoveryOutcome::found("0b3c5d2e-1f4a-4b6c-8d9e-0a1b2c3d4e5f");
  }};
  ASSERT_TRUE(
      start_provider_session_worker(registry, plan_for(8, finds_at_once), probe.services()));
  ASSERT_TRUE(worker_ended(*registry, 8));
  auto records = probe.drain();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0]["message"], "agent-session-observation");
  EXPECT_EQ(records[0]["meta"]["source"], "provider_native");
}

TEST(ProviderSessionWorker, AStopBeforeTheReportSuppressesItAndOneAfterItDoesNot) {
  ProviderSessionWorker stopped_first;
  request_provider_session_worker_stop(stopped_first);
  EXPECT_FALSE(may_hand_over(stopped_first));
  EXPECT_FALSE(claim_final_report(stopped_first));

  ProviderSessionWorker reported_first;
  EXPECT_TRUE(may_hand_over(reported_first));
  EXPECT_TRUE(may_hand_over(reported_first));
  EXPECT_TRUE(claim_final_report(reported_first));
  request_provider_session_worker_stop(reported_first);
  EXPECT_TRUE(reported_first.reported);
  // The final report happens once only.
  EXPECT_FALSE(claim_final_report(reported_first));
}

struct LeaseCounts {
  std::atomic<int> registered{0};
  std::atomic<int> released{0};
};

CodexDiscovery codex_plan(std::shared_ptr<LeaseCounts> counts,
                          std::shared_ptr<std::atomic<uint64_t>> token_seen) {
  CodexDiscovery plan;
  plan.run = [token_seen](DiscoveryContext& context) {
    token_seen->store(context.codex_lease ? context.codex_lease->token() : 0);
    return DiscoveryOutcome::no_result();
  };
  plan.register_launch = [counts]() -> std::optional<CodexLaunchLease> {
    counts->registered.fetch_add(1);
    return CodexLaunchLease(77, [counts](uint64_t) { counts->released.fetch_add(1); });
  };
  return plan;
}

TEST(ProviderSessionWorker, ACodexLaunchIsRegisteredOnlyWithoutALeaseAndReleasedOnce) {
  DiagnosticsProbe probe;
  auto registry = std::make_shared<ProviderSessionWorkerRegistry>();
  auto counts = std::make_shared<LeaseCounts>();
  auto token = std::make_shared<std::atomic<uint64_t>>(0);

  ASSERT_TRUE(start_provider_session_worker(registry, plan_for(9, codex_plan(counts, token)),
                                            probe.services()));
  ASSERT_TRUE(worker_ended(*registry, 9));
  EXPECT_EQ(counts->registered.load(), 1);
  EXPECT_EQ(token->load(), 77u);
  for (int round = 0; round < 200 && counts->released.load() == 0; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(counts->released.load(), 1);

  auto given = std::make_shared<LeaseCounts>();
  CodexLaunchLease lease(5, [given](uint64_t) { given->released.fetch_add(1); });
  ASSERT_TRUE(start_provider_session_worker(registry, plan_for(9, codex_plan(counts, token)),
                                            probe.services(), std::move(lease)));
  ASSERT_TRUE(worker_ended(*registry, 9));
  EXPECT_EQ(counts->registered.load(), 1);
  EXPECT_EQ(token->load(), 5u);
  for (int round = 0; round < 200 && given->released.load() == 0; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(given->released.load(), 1);
  EXPECT_TRUE(probe.drain().empty());
}

TEST(ProviderSessionWorker, AntigravityPollsAMissingLogUntilStoppedAndFailsOnAnExistingOne) {
  plax::test::TempDir dir;
  DiagnosticsProbe probe;
  auto registry = std::make_shared<ProviderSessionWorkerRegistry>();
  ASSERT_TRUE(start_provider_session_worker(
      registry, plan_for(10, AntigravityDiscovery{dir / "cli.log", 0}), probe.services()));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(registered_provider_worker(*registry, 10));
  stop_provider_session_worker(*registry, 10);
  ASSERT_TRUE(worker_ended(*registry, 10));
  EXPECT_TRUE(probe.drain().empty());

  std::filesystem::create_directories(dir / "present.log");
  ASSERT_TRUE(start_provider_session_worker(
      registry, plan_for(10, AntigravityDiscovery{dir / "present.log", 0}), probe.services()));
  ASSERT_TRUE(worker_ended(*registry, 10));
  auto records = probe.drain();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["meta"]["providerVersion"], "cli-log");
  EXPECT_EQ(records[0]["meta"]["provider"], "antigravity");
}

TEST(ProviderSessionWorker, ThreadNamesFitLinuxLimit) {
  EXPECT_LE(provider_worker_thread_name(9'223'372'036'854'775'807).size(), 15u);
  EXPECT_EQ(provider_worker_thread_name(12), "prov-sess-12");
}

TEST(SessionDiscoveryStart, AnnouncesDiscoveryUnlessTheLaunchResumesASession) {
  DiagnosticsProbe probe;
  emit_session_discovery_start(*probe.slot, 3, AgentToolType::Claude, true, PlanSlot::Empty,
                               nullptr);
  EXPECT_TRUE(probe.drain().empty());

  emit_session_discovery_start(*probe.slot, 3, std::nullopt, false, PlanSlot::Empty, nullptr);
  auto records = probe.drain();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["message"], "agent-session-discovery-start");
  EXPECT_EQ(records[0]["meta"]["result"], "started");
  EXPECT_FALSE(records[0]["meta"].contains("providerVersion"));
  EXPECT_EQ(records[1]["message"], "agent-session-native-unsupported");
  EXPECT_EQ(records[1]["level"], "warn");
  EXPECT_EQ(records[1]["meta"]["provider"], "generic");

  auto plan = plan_for(3, GeminiDiscovery{});
  emit_session_discovery_start(*probe.slot, 3, AgentToolType::Gemini, false, PlanSlot::Plan, &plan);
  emit_session_discovery_start(*probe.slot, 3, AgentToolType::Gemini, false, PlanSlot::Unusable,
                               nullptr);
  records = probe.drain();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["meta"]["providerVersion"], "structured-chat-file");
  EXPECT_EQ(records[1]["message"], "agent-session-discovery-start");
}

TEST(SessionDiscoveryStart, StartFailuresReportTheElapsedTimeAndTheLabel) {
  DiagnosticsProbe probe;
  auto plan = plan_for(4, OpenCodeDiscovery{});
  emit_native_discovery_error(*probe.slot, 4, plan);
  WorkerStartReporter(*probe.slot, 4, plan).report_worker_start_failure(12);
  auto records = probe.drain();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["meta"]["elapsedMs"], 0);
  EXPECT_EQ(records[1]["meta"]["elapsedMs"], 12);
  EXPECT_EQ(records[1]["meta"]["provider"], "opencode");
  EXPECT_EQ(records[1]["meta"]["providerVersion"], "structured-run-log");
}

TEST(SessionDiscoveryStart, OnlyPlainShortLabelsBecomeTheProviderVersion) {
  EXPECT_EQ(usable_provider_version("  v1.2.3-beta+x_y \n"), "v1.2.3-beta+x_y");
  EXPECT_FALSE(usable_provider_version(""));
  EXPECT_FALSE(usable_provider_version("   "));
  EXPECT_FALSE(usable_provider_version("has space"));
  EXPECT_FALSE(usable_provider_version("caf\xc3\xa9"));
  EXPECT_TRUE(usable_provider_version(std::string(64, 'a')));
  EXPECT_FALSE(usable_provider_version(std::string(65, 'a')));
}

}  // namespace
}  // namespace plax::attention
