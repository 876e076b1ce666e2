#include "process/supervision/launch/next_run.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "process/instance/process_kill.hpp"
#include "process/manager/active_start.hpp"
#include "process/manager/runtime_events/process_status_event.hpp"
#include "process/supervision/activation/registry_slot.hpp"
#include "process/supervision/launch/staged_launch.hpp"
#include "process/supervision/staging/staged_instance.hpp"

namespace plax {
namespace {

std::string area_of(int64_t process_id) { return fmt::format("Process {}", process_id); }

/// What the announcements of a run carry, copied under the instance lock so that the events
/// go out without it.
struct RunFacts {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string name;
  ProcessStatus status = ProcessStatus::Stopped;
  std::optional<int32_t> exit_code;
  std::optional<uint32_t> pid;
};

RunFacts facts_of(const ProcessInstance& instance) {
  return RunFacts{instance.process_id, instance.project_id, instance.name,
                  instance.status,     instance.exit_code,  instance.pid};
}

void announce_status(RuntimeEventSink* events, const RunFacts& run) {
  if (!events) return;
  ProcessStatusChanged changed;
  changed.process_id = run.process_id;
  changed.project_id = run.project_id;
  changed.status = run.status;
  changed.exit_code = run.exit_code;
  if (auto emitted = emit_process_status_changed(*events, changed); !emitted) {
    log_line(area_of(run.process_id),
             fmt::format("Failed to emit status change: {}", emitted.error().display()));
  }
}

void announce_started(RuntimeEventSink* events, const RunFacts& run) {
  if (!events) return;
  nlohmann::ordered_json payload;
  payload["processId"] = run.process_id;
  payload["projectId"] = run.project_id;
  payload["processName"] = run.name;
  payload["pid"] = run.pid ? nlohmann::ordered_json(*run.pid) : nlohmann::ordered_json();
  if (auto emitted = emit_runtime_event(*events, kProcessStartedEvent, payload); !emitted) {
    log_line(area_of(run.process_id),
             fmt::format("Failed to emit process-started: {}", emitted.error().display()));
  }
}

/// Kills the child of a run that never became the registered one.
void drop_unactivated_run(const ProcessInstanceHandle& handle) {
  auto instance = handle->lock_ignoring_poison();
  if (!kill_process_instance(*instance, KillWaitMode::Bounded)) {
    log_line(area_of(instance->process_id),
             "Deferred unactivated launch rollback to background reaper");
  }
}

}  // namespace

std::expected<LaunchedRun, std::string> launch_next_run(NextRunRequest request,
                                                        const NextRunServices& services) {
  const int64_t process_id = request.config.process_id;
  ActiveStart active_start(*services.lifecycle, process_id);
  const ProcessInstanceHandle* expected =
      request.expected_previous ? &request.expected_previous : nullptr;

  ProcessInstance staged =
      build_launch_environment(std::move(request.config), request.project_path);
  if (request.cols != 0 && request.rows != 0) {
    resize_instance_terminal(staged, request.cols, request.rows);
  }
  if (!prepare_registry_slot(*services.registry, process_id, *services.lifecycle, active_start,
                             expected)) {
    return std::unexpected(fmt::format("Process {} was replaced before its launch", process_id));
  }

  auto spawned = spawn_staged_instance(staged, request.canonical_root);
  if (!spawned) {
    const std::string text = fmt::format("Failed to start process: {}", spawned.error().text);
    mark_launch_failed(staged, text);
    auto failed = std::make_shared<ProcessInstanceLock>(std::move(staged));
    const RunFacts facts = facts_of(*failed->lock_ignoring_poison());
    if (activate_instance(*services.registry, process_id, *services.lifecycle, active_start,
                          expected, failed)) {
      announce_status(services.events.get(), facts);
    }
    return std::unexpected(text);
  }

  auto handle = std::make_shared<ProcessInstanceLock>(std::move(staged));
  if (!activate_instance(*services.registry, process_id, *services.lifecycle, active_start,
                         expected, handle)) {
    drop_unactivated_run(handle);
    return std::unexpected(
        fmt::format("Process {} was replaced before its launch became active", process_id));
  }

  LaunchedRun launched;
  launched.instance = handle;
  RunFacts facts;
  {
    auto instance = handle->lock_ignoring_poison();
    if (auto generation = register_process_activity(services.activity.get(), process_id)) {
      attach_activity_registration(*instance, services.activity, *generation);
      services.activity->touch(process_id, *generation);
    }
    auto output = start_run_output(*instance, services.output);
    if (!output) {
      return std::unexpected(fmt::format("Failed to prepare terminal output for process {}: {}",
                                         process_id, output.error()));
    }
    launched.output = std::move(*output);
    launched.pid = instance->pid.value_or(0);
    facts = facts_of(*instance);
  }
  announce_status(services.events.get(), facts);
  announce_started(services.events.get(), facts);
  launched.output->start();
  return launched;
}

}  // namespace plax
