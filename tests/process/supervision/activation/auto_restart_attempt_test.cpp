#include "process/supervision/activation/auto_restart_attempt.hpp"

#include <gtest/gtest.h>

#include "process/instance/process_kill.hpp"
#include "process/instance/run/run_fixture.hpp"
#include "process/manager/run_lifecycle/lifecycle_delivery.hpp"
#include "process/supervision/launch/staged_launch.hpp"

namespace plax {
namespace {

/// Counts what the manager is asked to give back for an aborted run.
struct CountingReleases final : UnactivatedLaunchReleases {
  void release_process_runtime_resources(int64_t) override { ++runtime_releases; }
  void release_exact_control_reservation(int64_t, const LaunchSnapshot&) override {
    ++control_releases;
  }
  int runtime_releases = 0;
  int control_releases = 0;
};

struct StoppedWatcher final : RestartWatcher {
  void stop() override {}
};

class AutoRestartAttemptTest : public testing::Test {
 protected:
  void SetUp() override {
    previous = new_process_instance_handle(test::shell_config("true"));
    registry.insert(previous);
    ASSERT_EQ(ledger.admit(7, "exit-1", AutoRestartClock::now()), AutoRestartAdmission::Admitted);
    ledger.mark_staged(7, "exit-1");
    watchers.insert(7, std::make_unique<StoppedWatcher>());
  }

  std::unique_ptr<AutoRestartAttempt> launched_attempt() {
    auto attempt = std::make_unique<AutoRestartAttempt>(
        7, "exit-1", new_process_instance(test::shell_config("sleep 30")), previous,
        AutoRestartAttemptLinks{&registry, &watchers, &releases, nullptr, &ledger});
    EXPECT_TRUE(spawn_staged_instance(*attempt->staged(), std::nullopt).has_value());
    return attempt;
  }

  lifecycle::ActiveLifecycleDelivery delivery() {
    auto active = lifecycle::reserve_lifecycle_delivery(coordinator, 7);
    EXPECT_TRUE(active.has_value());
    return active.value_or(nullptr);
  }

  bool delivery_active() { return coordinator->lock()->shared_delivery_holds.contains(7); }

  ProcessRegistry registry;
  RestartWatcherRegistry watchers;
  CountingReleases releases;
  AutoRestartLedger ledger;
  LifecycleCoordinatorHandle coordinator = std::make_shared<ProcessLifecycleCoordinator>();
  ProcessInstanceHandle previous;
};

TEST_F(AutoRestartAttemptTest, DroppedBeforeActivationRestoresThePreviousRunAndReadmits) {
  ProcessInstanceHandle installed;
  {
    auto attempt = launched_attempt();
    installed = attempt->install_staged_instance();
    ASSERT_TRUE(registry.replace_slot(7, &previous, installed));
  }
  EXPECT_EQ(*registry.get_process_instance(7), previous);
  EXPECT_FALSE(installed->lock_ignoring_poison()->pid.has_value());
  auto record = ledger.lookup(7, "exit-1");
  ASSERT_TRUE(record);
  EXPECT_TRUE(std::holds_alternative<RestartAdmitted>(record->state));
  EXPECT_FALSE(record->finished);
  EXPECT_TRUE(watchers.contains(7));
}

TEST_F(AutoRestartAttemptTest, AbandoningAbortsTheInstalledRunAndGivesTheRecordUp) {
  auto attempt = launched_attempt();
  auto installed = attempt->install_staged_instance();
  ASSERT_TRUE(registry.replace_slot(7, &previous, installed));
  attempt->abandon();
  EXPECT_TRUE(attempt->activated());
  attempt.reset();
  EXPECT_FALSE(registry.get_process_instance(7).has_value());
  EXPECT_EQ(releases.runtime_releases, 1);
  EXPECT_FALSE(watchers.contains(7));
  auto record = ledger.lookup(7, "exit-1");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->finished);
  EXPECT_TRUE(std::holds_alternative<RestartAbandoned>(record->state));
}

TEST_F(AutoRestartAttemptTest, ARecordedStartKeepsTheRunAndItsDelivery) {
  auto attempt = launched_attempt();
  auto installed = attempt->install_staged_instance();
  ASSERT_TRUE(registry.replace_slot(7, &previous, installed));
  RestartStarted started;
  started.instance = installed;
  EXPECT_TRUE(attempt->record_started(std::move(started), delivery()));
  attempt.reset();
  EXPECT_EQ(*registry.get_process_instance(7), installed);
  EXPECT_TRUE(installed->lock_ignoring_poison()->pid.has_value());
  EXPECT_TRUE(delivery_active());
  EXPECT_TRUE(ledger.lookup(7, "exit-1")->holds_lifecycle_delivery);
  kill_process_instance(*installed->lock_ignoring_poison(), KillWaitMode::Bounded);
}

TEST_F(AutoRestartAttemptTest, AFinishedRecordRefusesTheOutcomeAndReleasesTheDelivery) {
  auto attempt = launched_attempt();
  ledger.abandon(7, "exit-1");
  EXPECT_FALSE(attempt->record_started(RestartStarted{}, delivery()));
  EXPECT_FALSE(delivery_active());
  EXPECT_FALSE(attempt->activated());
}

TEST_F(AutoRestartAttemptTest, InstallingTwiceStopsTheProgram) {
  auto attempt = launched_attempt();
  attempt->install_staged_instance();
  EXPECT_DEATH(attempt->install_staged_instance(),
               "auto-restart attempt cannot install its child twice");
}

}  // namespace
}  // namespace plax
