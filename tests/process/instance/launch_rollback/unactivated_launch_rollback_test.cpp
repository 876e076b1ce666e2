#include "process/instance/launch_rollback/unactivated_launch_rollback.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "db/open_database.hpp"
#include "db/spawned_processes.hpp"
#include "platform/pidfd_process.hpp"
#include "platform/proc_process_table.hpp"
#include "process/instance/run/run_fixture.hpp"
#include "process/manager/process_registry.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// Records what the rollback gave back.
struct ReleaseLog : UnactivatedLaunchReleases {
  void release_process_runtime_resources(int64_t process_id) override {
    resources.push_back(process_id);
  }
  void release_exact_control_reservation(int64_t process_id,
                                         const LaunchSnapshot& snapshot) override {
    reservations.emplace_back(process_id, snapshot.reservation_id);
  }
  std::vector<int64_t> resources;
  std::vector<std::pair<int64_t, std::optional<uint64_t>>> reservations;
};

pid_t printed_pid(const std::string& output, std::string_view label) {
  const auto at = output.find(label);
  if (at == std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(output.substr(at + label.size())));
}

/// Waits (bounded, about 20 s) until `pid` no longer exists, not even as a zombie.
bool wait_until_reaped(pid_t pid) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (!platform::read_proc_stat(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class UnactivatedLaunchRollback : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_pid_tracker_connection(tracker, db.path()));
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (3, 'proj', '/p/proj');"
        "INSERT INTO processes (id, project_id, name, command) VALUES (7, 3, 'proc', 'sh');");
  }

  /// Registers the instance's child the way a start does.
  void track(const ProcessInstanceHandle& handle) {
    auto instance = handle->lock_ignoring_poison();
    SpawnedProcessRegistration registration;
    registration.process_id = instance->process_id;
    registration.pid = *instance->pid;
    registration.pgid = *instance->pid;
    registration.project_path = "/p/proj";
    registration.process_name = "proc";
    registration.command = instance->command;
    registration.launch_identity = instance->launch_identity;
    auto recorded = record_spawned_process(tracker, registration);
    ASSERT_TRUE(recorded) << recorded.error().display();
  }

  int64_t tracker_rows() { return db.scalar("SELECT COUNT(*) FROM spawned_processes"); }

  test::TestDatabase db;
  PidTracker tracker;
  /// The process manager's own registry: the rollback goes through its lock.
  ProcessRegistry registry;
  ReleaseLog releases;
};

TEST_F(UnactivatedLaunchRollback, KillsTheWholeTreeRetiresTheWriterAndLeavesNothingBehind) {
  auto handle =
      test::start_instance(test::shell_config("setsid sleep 300 & echo \"escaped=$!.\"; wait"));
  const std::string output = test::pump_output_until(handle, ".");
  const pid_t escaped = printed_pid(output, "escaped=");
  ASSERT_GT(escaped, 0) << output;
  auto grandchild = platform::PidfdProcess::open(escaped);
  ASSERT_TRUE(grandchild.has_value());
  track(handle);
  ASSERT_EQ(tracker_rows(), 1);

  std::shared_ptr<PtyWriterHandle> writer;
  pid_t shell = 0;
  {
    auto instance = handle->lock_ignoring_poison();
    shell = static_cast<pid_t>(*instance->pid);
    writer = instance->current_writer();
    instance->lifecycle_delivery_reservation =
        LifecycleDeliveryReservation{41, std::make_shared<int>(1), std::make_shared<int>(2)};
  }
  registry.insert(handle);

  EXPECT_TRUE(abort_unactivated_instance(registry, releases, &tracker, 7, handle));

  EXPECT_EQ(registry.get_process_instance(7).value_or(nullptr), nullptr);
  EXPECT_EQ(tracker_rows(), 0);
  EXPECT_EQ(releases.resources, std::vector<int64_t>{7});
  ASSERT_EQ(releases.reservations.size(), 1u);
  EXPECT_EQ(releases.reservations[0].second, std::optional<uint64_t>(41));
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->writer->state(), PtyWriterState::Retired);
  {
    auto instance = handle->lock_ignoring_poison();
    EXPECT_EQ(instance->status, ProcessStatus::Stopped);
    EXPECT_FALSE(instance->pty_session.has_value());
    EXPECT_FALSE(instance->pid.has_value());
  }
  EXPECT_EQ(grandchild->wait_for_exit(std::chrono::steady_clock::now() + 20s), true);
  EXPECT_TRUE(wait_until_reaped(shell));
}

TEST_F(UnactivatedLaunchRollback, ANewerStartUnderTheSameIdIsLeftAlone) {
  auto old_run = test::start_instance(test::shell_config("echo old.; exec sleep 300"));
  test::pump_output_until(old_run, "old.");
  track(old_run);
  auto new_run = test::start_instance(test::shell_config("echo new.; exec sleep 300"));
  test::pump_output_until(new_run, "new.");
  track(new_run);
  ASSERT_EQ(tracker_rows(), 2);
  registry.insert(new_run);

  pid_t old_pid = 0;
  std::shared_ptr<PtyWriterHandle> new_writer;
  {
    old_pid = static_cast<pid_t>(*old_run->lock_ignoring_poison()->pid);
    new_writer = new_run->lock_ignoring_poison()->current_writer();
  }

  EXPECT_FALSE(abort_unactivated_instance(registry, releases, &tracker, 7, old_run));

  // The old child is still killed and its row forgotten; the newer run keeps everything.
  EXPECT_TRUE(wait_until_reaped(old_pid));
  EXPECT_EQ(tracker_rows(), 1);
  EXPECT_EQ(registry.get_process_instance(7).value_or(nullptr), new_run);
  EXPECT_TRUE(releases.resources.empty());
  EXPECT_TRUE(releases.reservations.empty());
  EXPECT_EQ(new_writer->writer->state(), PtyWriterState::Open);
  {
    auto instance = new_run->lock_ignoring_poison();
    EXPECT_EQ(instance->status, ProcessStatus::Running);
    EXPECT_TRUE(instance->pid.has_value());
  }
  EXPECT_TRUE(abort_unactivated_instance(registry, releases, &tracker, 7, new_run));
  EXPECT_EQ(tracker_rows(), 0);
}

TEST_F(UnactivatedLaunchRollback, AnInstanceThatNeverLaunchedIsRemovedWithoutAWriter) {
  auto handle = new_process_instance_handle(test::shell_config("true"));
  registry.insert(handle);
  const std::optional<LaunchSnapshot> snapshot = remove_unactivated_instance(registry, 7, handle);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->writer, nullptr);
  EXPECT_FALSE(snapshot->reservation_id.has_value());
  EXPECT_EQ(registry.get_process_instance(7).value_or(nullptr), nullptr);
  // Gone already: nothing left to remove, nothing to release.
  EXPECT_FALSE(abort_unactivated_instance(registry, releases, &tracker, 7, handle));
  EXPECT_TRUE(releases.resources.empty());
}

TEST_F(UnactivatedLaunchRollback, AHumanCompositionInProgressEndsWithTheWriter) {
  auto handle = test::start_instance(test::shell_config("echo up.; exec sleep 300"));
  test::pump_output_until(handle, "up.");
  auto writer = handle->lock_ignoring_poison()->current_writer();
  auto token = PtyCancellationToken::make(false);
  writer->admission->lock()->composing = HumanComposition{"ab", PtyClock::now() + 60s, token, true};
  registry.insert(handle);

  EXPECT_TRUE(abort_unactivated_instance(registry, releases, nullptr, 7, handle));

  EXPECT_TRUE(token->is_cancelled());
  auto fields = writer->admission->lock();
  EXPECT_FALSE(fields->composing.has_value());
  EXPECT_TRUE(fields->uncertain_input);
}

}  // namespace
}  // namespace plax
