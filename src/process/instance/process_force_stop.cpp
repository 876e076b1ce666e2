#include "process/instance/process_force_stop.hpp"

#include <signal.h>

#include <fmt/format.h>

#include "common/log.hpp"
#include "process/instance/process_tree_kill.hpp"

namespace plax {
namespace {

std::string area_of(const ProcessInstance& instance) {
  return fmt::format("Process {}", instance.process_id);
}

std::string optional_text(std::optional<uint32_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

void close_writer(PtyWriterHandle& handle) {
  if (handle.admission) end_human_composition(*handle.admission);
  if (!handle.writer) return;
  handle.writer->nudge_if_cancelled();
  handle.writer->close(nullptr);
}

void force_after_failed_ctrl_c(ProcessInstance& instance, std::string_view failure) {
  log_line(area_of(instance),
           fmt::format("Windows command Ctrl+C delivery failed; forcing stop: {}", failure));
  instance.ctrl_c_grace_started_at.reset();
  close_instance_writers(instance);
  force_stop_process(instance);
}

}  // namespace

void close_instance_writers(ProcessInstance& instance) {
  if (instance.pty_session && instance.pty_session->writer) {
    close_writer(*instance.pty_session->writer);
  }
  if (instance.retained_writer) close_writer(*instance.retained_writer);
}

void force_stop_process(ProcessInstance& instance) {
  if (!instance.pty_session) {
    log_line(area_of(instance),
             "Windows stop failed taskkill_error=no child handle pty_error=no PTY handle");
    return;
  }
  platform::PtyChild& child = instance.pty_session->child;
  auto tree = kill_process_tree(child);
  if (tree) return;
  auto group = child.signal_group(SIGKILL);
  if (group) return;
  log_line(area_of(instance), fmt::format("Windows stop failed taskkill_error={} pty_error={}",
                                          tree.error(), group.error().display()));
}

void run_stop_watchdog(ProcessInstance& instance) {
  if (instance.pending_ctrl_c_delivery) {
    if (instance.status != ProcessStatus::Stopping) {
      instance.pending_ctrl_c_delivery.reset();
    } else if (PendingCtrlCDelivery& pending = *instance.pending_ctrl_c_delivery; pending.writer) {
      PtyWritePoll polled =
          poll_pty_write_result(pending.receipt, pending.deadline, *pending.writer);
      if (polled.outcome) {
        PtyWriteOutcome outcome = std::move(*polled.outcome);
        instance.pending_ctrl_c_delivery.reset();
        if (!outcome) {
          force_after_failed_ctrl_c(instance, outcome.error().error.display());
          return;
        }
      }
    } else {
      instance.pending_ctrl_c_delivery.reset();
    }
  }
  if (!instance.ctrl_c_grace_started_at) return;
  if (instance.status != ProcessStatus::Stopping) {
    instance.ctrl_c_grace_started_at.reset();
    return;
  }
  if (std::chrono::steady_clock::now() - *instance.ctrl_c_grace_started_at <
      instance.ctrl_c_grace) {
    return;
  }
  instance.ctrl_c_grace_started_at.reset();
  instance.pending_ctrl_c_delivery.reset();
  log_line(area_of(instance),
           fmt::format("Command survived the Ctrl+C grace; forcing stop (pid={})",
                       optional_text(instance.pid)));
  close_instance_writers(instance);
  force_stop_process(instance);
}

}  // namespace plax
