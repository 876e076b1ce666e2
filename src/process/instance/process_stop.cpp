#include "process/instance/process_stop.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "process/instance/command_program_label.hpp"
#include "process/instance/process_exit.hpp"
#include "process/instance/process_force_stop.hpp"

namespace plax {
namespace {

std::string area_of(const ProcessInstance& instance) {
  return fmt::format("Process {}", instance.process_id);
}

std::string optional_text(std::optional<uint32_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

void shutdown_agent(ProcessInstance& instance) {
  if (instance.agent) instance.agent->shutdown_agent_state_dispatcher();
}

/// Hands the Ctrl+C to the command's writer and starts the grace, or forces the stop
/// when there is no writer or the writer already refused it.
void interrupt_command(ProcessInstance& instance) {
  std::shared_ptr<PtyWriterHandle> handle = instance.current_writer();
  if (!handle || !handle->writer) {
    instance.ctrl_c_grace_started_at.reset();
    force_stop_process(instance);
    return;
  }
  if (handle->admission) end_human_composition(*handle->admission);
  handle->writer->nudge_if_cancelled();
  auto [sender, receipt] = make_pty_reply_channel();
  const PtyInstant deadline = PtyClock::now() + kCtrlCDeliveryDeadline;
  handle->writer->close(std::make_unique<PtyInterruptWrite>(std::move(sender), deadline));
  PtyWritePoll polled = poll_pty_write_result(receipt, deadline, *handle->writer);
  if (!polled.outcome) {
    instance.pending_ctrl_c_delivery.reset();
    instance.pending_ctrl_c_delivery.emplace(
        PendingCtrlCDelivery{std::move(receipt), deadline, handle->writer});
    instance.ctrl_c_grace_started_at = std::chrono::steady_clock::now();
    return;
  }
  if (*polled.outcome) {
    instance.ctrl_c_grace_started_at = std::chrono::steady_clock::now();
    return;
  }
  log_line(area_of(instance),
           fmt::format("Windows command Ctrl+C delivery failed; forcing stop: {}",
                       polled.outcome->error().error.display()));
  instance.ctrl_c_grace_started_at.reset();
  close_instance_writers(instance);
  force_stop_process(instance);
}

}  // namespace

void stop_process_instance(ProcessInstance& instance) {
  if (auto polled = poll_process_exit(instance); !polled) {
    log_line(area_of(instance), fmt::format("Exit poll before stop failed: {}", polled.error()));
  }
  if (!instance.pid || instance.is_adopted) return;

  if (instance.status == ProcessStatus::Starting || instance.status == ProcessStatus::Running) {
    log_line(
        area_of(instance),
        fmt::format("stop requested (kind={}, status={}, pid={}, command={})",
                    process_kind_log_name(instance.kind), process_status_log_name(instance.status),
                    optional_text(instance.pid), command_program_label(instance.command)));
    instance.status = ProcessStatus::Stopping;
    shutdown_agent(instance);
    if (instance.kind != ProcessKind::Command) {
      instance.ctrl_c_grace_started_at.reset();
      close_instance_writers(instance);
      force_stop_process(instance);
      return;
    }
    interrupt_command(instance);
    return;
  }

  shutdown_agent(instance);
  // A command in its grace keeps its writer: the Ctrl+C may still be on its way.
  if (instance.kind != ProcessKind::Command || instance.status != ProcessStatus::Stopping) {
    close_instance_writers(instance);
  }
}

}  // namespace plax
