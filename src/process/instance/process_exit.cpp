#include "process/instance/process_exit.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/proc_process_table.hpp"
#include "process/instance/process_diagnostics.hpp"
#include "process/instance/process_force_stop.hpp"

namespace plax {
namespace {

std::string area_of(const ProcessInstance& instance) {
  return fmt::format("Process {}", instance.process_id);
}

std::string optional_text(std::optional<uint32_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

/// Closes the run's writer (its pending composition ended first) and keeps a second
/// reference to it for after the run.
void close_session_writer(ProcessInstance& instance) {
  std::shared_ptr<PtyWriterHandle> handle = instance.pty_session->writer;
  if (!handle) return;
  if (handle->admission) end_human_composition(*handle->admission);
  if (handle->writer) {
    handle->writer->nudge_if_cancelled();
    handle->writer->close(nullptr);
  }
  instance.retained_writer = std::move(handle);
}

void shutdown_agent(ProcessInstance& instance) {
  if (instance.agent) instance.agent->shutdown_agent_state_dispatcher();
}

ExitPatchFanout finalize_patch_stream(ProcessInstance& instance,
                                      const nlohmann::ordered_json& details) {
  if (!instance.patch_stream) return {};
  return instance.patch_stream->finalize_for_exit(details);
}

uint64_t uptime_millis(const ProcessInstance& instance) {
  if (!instance.started_at) return 0;
  const auto elapsed = std::chrono::steady_clock::now() - *instance.started_at;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

/// Total output bytes and the output run epoch; 0 and 0 when the output lock is poisoned.
std::pair<uint64_t, uint64_t> output_counters(ProcessInstance& instance) {
  auto output = instance.output->lock();
  if (!output) return {0, 0};
  return {(*output)->total_output_bytes, (*output)->run_epoch};
}

std::expected<std::optional<int32_t>, std::string> finish_pty_exit(
    ProcessInstance& instance, const platform::PtyChildExit& exit, bool was_running) {
  const auto exit_code = static_cast<int32_t>(exit.code);
  const bool success = exit.success();
  close_session_writer(instance);
  const bool was_stopping = instance.status == ProcessStatus::Stopping;
  const auto [total_output_bytes, run_id] = output_counters(instance);
  log_line(area_of(instance),
           fmt::format("Exited with code {} (success: {}, was_stopping: {}, pid={}, kind={}, "
                       "uptime_ms={}, total_output_bytes={}, run_id={}, had_human_input={})",
                       exit_code, success, was_stopping, optional_text(instance.pid),
                       process_kind_log_name(instance.kind), uptime_millis(instance),
                       total_output_bytes, run_id, instance.last_human_input_millis != 0));
  instance.exit_code = exit_code;
  const bool failed = !success && instance.kind == ProcessKind::Command && !was_stopping;
  instance.status = failed ? ProcessStatus::Failed : ProcessStatus::Exited;
  shutdown_agent(instance);

  nlohmann::ordered_json details;
  details["reason"] = "pty-exit";
  details["exitCode"] = exit_code;
  details["statusSuccess"] = success;
  details["wasRunning"] = was_running;
  details["wasStopping"] = was_stopping;
  details["nextStatus"] = failed ? "failed" : "exited";
  ExitPatchFanout fanout = finalize_patch_stream(instance, details);
  auto latched =
      record_exit_transition(instance, exit_code, instance.status, was_running, std::move(fanout));
  if (!latched) return std::unexpected(latched.error());
  clear_run_child(instance);
  return exit_code;
}

std::expected<std::optional<int32_t>, std::string> finish_adopted_exit(ProcessInstance& instance,
                                                                       int32_t observed_pid) {
  const bool was_running = instance.status == ProcessStatus::Running;
  log_line(area_of(instance), fmt::format("Adopted process (PID {}) has exited", observed_pid));
  instance.status = ProcessStatus::Exited;
  shutdown_agent(instance);
  instance.exit_code = 0;
  nlohmann::ordered_json details;
  details["reason"] = "adopted-process-exit";
  details["observedPid"] = observed_pid;
  details["wasRunning"] = was_running;
  details["nextStatus"] = "exited";
  ExitPatchFanout fanout = finalize_patch_stream(instance, details);
  auto latched =
      record_exit_transition(instance, 0, ProcessStatus::Exited, was_running, std::move(fanout));
  if (!latched) return std::unexpected(latched.error());
  instance.pid.reset();
  instance.launch_identity.reset();
  instance.started_at.reset();
  return 0;
}

std::expected<std::optional<int32_t>, std::string> poll_adopted(ProcessInstance& instance) {
  if (!instance.is_adopted || !instance.pid) return std::nullopt;
  const auto pid = static_cast<int32_t>(*instance.pid);
  // A non-positive pid names no process of its own: it counts as gone.
  if (pid > 0 && platform::read_system_process(pid)) return std::nullopt;
  return finish_adopted_exit(instance, pid);
}

}  // namespace

std::expected<std::optional<int32_t>, std::string> poll_process_exit(ProcessInstance& instance) {
  if (!instance.pty_session) return poll_adopted(instance);
  const bool was_running = instance.status == ProcessStatus::Running;
  auto polled = instance.pty_session->child.try_wait();
  if (!polled) {
    auto code = record_poll_error_exit(instance, polled.error().message);
    if (!code) return std::unexpected(code.error());
    return *code;
  }
  if (!*polled) {
    run_stop_watchdog(instance);
    return std::nullopt;
  }
  return finish_pty_exit(instance, **polled, was_running);
}

std::expected<int32_t, std::string> record_poll_error_exit(ProcessInstance& instance,
                                                           std::string_view error) {
  const bool was_running = instance.status == ProcessStatus::Running;
  if (instance.pty_session) close_session_writer(instance);
  log_line(area_of(instance), fmt::format("Poll error: {}", error));
  instance.status = ProcessStatus::Failed;
  shutdown_agent(instance);
  instance.exit_code = -1;
  nlohmann::ordered_json details;
  details["reason"] = "pty-poll-error";
  details["error"] = error;
  details["wasRunning"] = was_running;
  details["nextStatus"] = "failed";
  ExitPatchFanout fanout = finalize_patch_stream(instance, details);
  auto latched =
      record_exit_transition(instance, -1, ProcessStatus::Failed, was_running, std::move(fanout));
  if (!latched) return std::unexpected(latched.error());
  clear_run_child(instance);
  return -1;
}

std::expected<void, std::string> record_exit_transition(ProcessInstance& instance,
                                                        int32_t exit_code, ProcessStatus status,
                                                        bool was_running, ExitPatchFanout fanout) {
  const bool crashed = was_running && status == ProcessStatus::Failed;
  const bool should_auto_restart =
      was_running && instance.kind == ProcessKind::Command && instance.auto_restart->load();
  const uint64_t transition_id = instance.next_exit_transition_id;
  // 0 is never a transition id.
  instance.next_exit_transition_id = transition_id == UINT64_MAX ? 1 : transition_id + 1;

  auto snapshot = process_diagnostic_snapshot(instance);
  if (!snapshot) return std::unexpected(snapshot.error());
  nlohmann::ordered_json transition;
  transition["transitionId"] = transition_id;
  transition["exitCode"] = exit_code;
  transition["status"] = process_status_wire_name(status);
  transition["wasRunning"] = was_running;
  transition["crashed"] = crashed;
  transition["shouldAutoRestart"] = should_auto_restart;
  transition["fanout"] = exit_fanout_summary(fanout);
  nlohmann::ordered_json details;
  details["process"] = std::move(*snapshot);
  details["transition"] = std::move(transition);

  instance.pending_exit_transition =
      PendingExitTransition{std::move(fanout), instance.pid, std::nullopt,        transition_id,
                            exit_code,         crashed,      should_auto_restart, status};
  log_raw_line(fmt::format("[process-exit-transition] event=latched details={}",
                           details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  return {};
}

}  // namespace plax
