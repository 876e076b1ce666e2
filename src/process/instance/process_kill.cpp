#include "process/instance/process_kill.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "process/instance/command_program_label.hpp"
#include "process/instance/process_tree_kill.hpp"
#include "process/instance/pty_reaper.hpp"

namespace plax {
namespace {

std::string area_of(const ProcessInstance& instance) {
  return fmt::format("Process {}", instance.process_id);
}

std::string optional_text(std::optional<uint32_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

void retire(const std::shared_ptr<PtyWriterHandle>& handle) {
  if (handle && handle->writer) handle->writer->retire();
}

/// Keeps only the child of a session; the rest of it is dropped, its writer retired.
platform::PtyChild dismantle(PtySession session) {
  retire(session.writer);
  return std::move(session.child);
}

}  // namespace

bool kill_process_instance(ProcessInstance& instance, KillWaitMode mode) {
  if (instance.is_adopted) {
    log_line(area_of(instance),
             fmt::format("Refusing kill for adopted PID {}: no authoritative OS process handle "
                         "is retained",
                         optional_text(instance.pid)));
    return !instance.pid;
  }
  if (instance.agent) instance.agent->shutdown_agent_state_dispatcher();
  // Dropping the receipt discards the writer's answer to a Ctrl+C still on its way.
  instance.pending_ctrl_c_delivery.reset();
  instance.ctrl_c_grace_started_at.reset();

  if (instance.pty_session) retire(instance.pty_session->writer);
  retire(instance.retained_writer);
  if (instance.pty_session) instance.retained_writer = instance.pty_session->writer;

  log_line(
      area_of(instance),
      fmt::format("kill requested (kind={}, status={}, pid={}, command={})",
                  process_kind_log_name(instance.kind), process_status_log_name(instance.status),
                  optional_text(instance.pid), command_program_label(instance.command)));

  bool gone = true;
  if (instance.pid) {
    gone = false;
    if (!instance.pty_session) {
      log_line(area_of(instance),
               "Windows kill taskkill failed and no PTY handle is available: no child handle "
               "to reach the process tree through");
    } else if (*instance.pid > 0) {
      // A failed tree kill is not logged: the child itself is killed next.
      (void)kill_process_tree(instance.pty_session->child);
    }
  }

  std::optional<PtySession> session = std::exchange(instance.pty_session, std::nullopt);
  if (session && mode == KillWaitMode::Bounded) {
    gone = kill_pty_child_bounded(instance.process_id, dismantle(std::move(*session)));
  } else if (session) {
    if (auto killed = kill_pty_child(session->child); !killed) {
      log_line(area_of(instance),
               fmt::format("Failed to kill PTY child: {}", killed.error().display()));
    }
    auto exited = session->child.try_wait();
    if (!exited || !*exited) {
      hand_to_pty_reaper(instance.process_id, dismantle(std::move(*session)));
    }
  }
  session.reset();

  instance.pid.reset();
  instance.launch_identity.reset();
  instance.started_at.reset();
  instance.status = ProcessStatus::Stopped;
  return gone;
}

}  // namespace plax
