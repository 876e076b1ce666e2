#pragma once

// Turning program statuses into attention: at most one attention entry and notification
// per batch, for the program whose attention changed most urgently, acknowledged again
// when the program leaves that state.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/instance/notification_run.hpp"
#include "process/instance/program_status.hpp"
#include "process/instance/terminal_attention_links.hpp"

namespace plax {

/// The process a notification is about.
struct NotifiedProcess {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string process_name;
  std::string project_name;
  ProcessKind kind = ProcessKind::Command;
  std::weak_ptr<NotificationAttentionRegistry> registry;
  std::shared_ptr<std::atomic<bool>> notifications_enabled;
};

/// One per run's output collection.
struct ProgramStatusNotifier {
  std::optional<std::string> notified_id;
  uint64_t notified_revision = 0;
  ProgramAttentionKind notified_kind = ProgramAttentionKind::Input;
  std::map<std::string, ProgramAttentionKind> seen;
};

/// The label a notification of `kind` carries when the program gave no message.
std::string_view program_attention_label(ProgramAttentionKind kind);

/// Announces the program whose attention changed most urgently since the last call, and
/// acknowledges the entry of a program that left the state it was announced for.
void notify_program_status(EventEmitter* emitter, const NotifiedProcess& process,
                           ProgramStatusNotifier& notifier,
                           const std::vector<ProgramListItem>& programs,
                           NotificationRateLimiter& limiter,
                           std::chrono::steady_clock::time_point now);

/// A notification event as the front end receives it.
struct TerminalNotificationEvent {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string process_name;
  std::string project_name;
  /// "osc9", "osc777", "osc99", "bel" or "program_status".
  std::string notification_type;
  std::optional<std::string> title;
  std::string body;
  uint64_t attention_entry_revision = 0;
};

std::expected<void, std::string> emit_terminal_notification(EventEmitter& emitter,
                                                            const TerminalNotificationEvent& event);

/// What a title-change event says about its process.
struct TitledProcess {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string command;
  std::string working_directory;
  /// 255 when the process has none.
  uint8_t agent_tool_type = kNoAgentToolType;
};

/// Emits "process-title-changed"; a failure is dropped.
void emit_process_title_changed(EventEmitter& emitter, const TitledProcess& process,
                                const std::optional<std::string>& title, uint64_t run_id);

}  // namespace plax
