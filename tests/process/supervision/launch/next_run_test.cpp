#include "process/supervision/launch/next_run.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "process/instance/process_kill.hpp"
#include "process/instance/run/run_fixture.hpp"
#include "process/manager/active_start.hpp"
#include "process/supervision/activation/registry_slot.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

class RecordingSink final : public RuntimeEventSink {
 public:
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
    return {};
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

struct Supervisor {
  ProcessRegistry registry;
  ProcessLifecycleCoordinator lifecycle;
  std::shared_ptr<ProcessActivityTable> activity = std::make_shared<ProcessActivityTable>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

  NextRunServices services() {
    NextRunServices out;
    out.registry = &registry;
    out.lifecycle = &lifecycle;
    out.activity = activity;
    out.events = sink;
    return out;
  }
};

NextRunRequest request_for(std::string command, const fs::path& project) {
  NextRunRequest request;
  request.config = test::shell_config(std::move(command));
  request.config.working_dir.clear();
  request.project_path = project;
  request.canonical_root = fs::canonical(project);
  return request;
}

void stop(const ProcessInstanceHandle& handle) {
  kill_process_instance(*handle->lock_ignoring_poison(), KillWaitMode::Bounded);
}

TEST(NextRun, StartStagesLaunchesActivatesAndAnnouncesInOrder) {
  test::TempDir project;
  Supervisor supervisor;
  auto launched =
      launch_next_run(request_for("echo ready; read x", project.path()), supervisor.services());
  ASSERT_TRUE(launched.has_value()) << launched.error();
  EXPECT_GT(launched->pid, 0u);

  auto registered = supervisor.registry.get_process_instance(7);
  ASSERT_TRUE(registered.has_value());
  EXPECT_EQ(*registered, launched->instance);
  {
    auto instance = launched->instance->lock_ignoring_poison();
    EXPECT_EQ(instance->status, ProcessStatus::Running);
    ASSERT_TRUE(instance->activity_generation.has_value());
    auto entry = supervisor.activity->entry(7);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->generation, *instance->activity_generation);
  }
  // The start is over: no active start is left behind.
  EXPECT_TRUE(supervisor.lifecycle.lock()->active_starts.empty());

  const auto events = supervisor.sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "process-status-changed");
  EXPECT_EQ(events[0].second["status"], "running");
  EXPECT_EQ(events[1].first, "process-started");
  EXPECT_EQ(events[1].second["processId"], 7);
  EXPECT_EQ(events[1].second["processName"], "proc");
  EXPECT_EQ(events[1].second["pid"], launched->pid);
  stop(launched->instance);
}

TEST(NextRun, ANewRunReplacesExactlyTheExpectedRun) {
  test::TempDir project;
  Supervisor supervisor;
  auto first = launch_next_run(request_for("read x", project.path()), supervisor.services());
  ASSERT_TRUE(first.has_value()) << first.error();
  stop(first->instance);

  // A start that expects a vacant slot finds the first run there.
  auto refused = launch_next_run(request_for("read x", project.path()), supervisor.services());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(*supervisor.registry.get_process_instance(7), first->instance);

  auto request = request_for("read x", project.path());
  request.expected_previous = first->instance;
  auto second = launch_next_run(std::move(request), supervisor.services());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*supervisor.registry.get_process_instance(7), second->instance);
  EXPECT_NE(second->instance, first->instance);
  stop(second->instance);
}

TEST(NextRun, AFailedLaunchBecomesTheFailedRun) {
  test::TempDir project;
  Supervisor supervisor;
  auto request = request_for("true", project.path());
  request.config.structured_launch = StructuredLaunch{"/nonexistent/program", {}, std::nullopt};
  auto launched = launch_next_run(std::move(request), supervisor.services());
  ASSERT_FALSE(launched.has_value());
  EXPECT_TRUE(launched.error().starts_with("Failed to start process: ")) << launched.error();

  auto registered = supervisor.registry.get_process_instance(7);
  ASSERT_TRUE(registered.has_value());
  EXPECT_EQ((*registered)->lock_ignoring_poison()->status, ProcessStatus::Failed);
  EXPECT_EQ((*registered)->lock_ignoring_poison()->exit_code, -1);
  EXPECT_TRUE(test::screen_text(*registered).starts_with("Failed to start process: "));
  const auto events = supervisor.sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "process-status-changed");
  EXPECT_EQ(events[0].second["status"], "failed");
}

TEST(RegistrySlot, OnlyTheFirstOfTwoActivationsOnTheSameRunWins) {
  ProcessRegistry registry;
  ProcessLifecycleCoordinator lifecycle;
  auto previous = new_process_instance_handle(test::shell_config("true"));
  registry.insert(previous);
  auto first = new_process_instance_handle(test::shell_config("true"));
  auto second = new_process_instance_handle(test::shell_config("true"));
  ActiveStart start(lifecycle, 7);
  EXPECT_TRUE(prepare_registry_slot(registry, 7, lifecycle, start, &previous));
  EXPECT_TRUE(activate_instance(registry, 7, lifecycle, start, &previous, first));
  EXPECT_FALSE(activate_instance(registry, 7, lifecycle, start, &previous, second));
  EXPECT_EQ(*registry.get_process_instance(7), first);
  // A vacant slot is expected, but a run is registered.
  EXPECT_FALSE(prepare_registry_slot(registry, 7, lifecycle, start, nullptr));
  EXPECT_FALSE(activate_instance(registry, 7, lifecycle, start, nullptr, second));
}

TEST(RegistrySlot, NothingIsActivatedWithoutTheCallersActiveStart) {
  ProcessRegistry registry;
  ProcessLifecycleCoordinator lifecycle;
  auto instance = new_process_instance_handle(test::shell_config("true"));
  {
    ActiveStart other(lifecycle, 8);
    EXPECT_FALSE(activate_instance(registry, 7, lifecycle, other, nullptr, instance));
  }
  auto start = std::make_unique<ActiveStart>(lifecycle, 7);
  const ActiveStart& key = *start;
  EXPECT_TRUE(prepare_registry_slot(registry, 7, lifecycle, key, nullptr));
  // The coordinator no longer lists the start (the shutdown drained it).
  lifecycle.lock()->active_starts.erase(7);
  EXPECT_FALSE(activate_instance(registry, 7, lifecycle, key, nullptr, instance));
  EXPECT_FALSE(registry.get_process_instance(7).has_value());
}

}  // namespace
}  // namespace plax
