#pragma once

// What the output of a run reaches beyond the instance: the front end's event emitter and
// the registry of notification attention entries. The host implements both.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "process/manager/process_kind.hpp"

namespace plax {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                const nlohmann::ordered_json& payload) = 0;
};

/// Why an attention entry was made.
enum class NotificationAttentionReason : uint8_t {
  TerminalBel,
  TerminalOsc9,
  TerminalOsc99,
  TerminalOsc777,
  TerminalNotification,
  ProgramStatusBlocked,
  ProgramStatusFailed,
  ProgramStatusCompleted,
  AutoRestartExhausted,
  ProcessCrashed,
  ChatTurnCompleted,
};

struct NotificationAttentionEntry {
  int64_t process_id = 0;
  int64_t project_id = 0;
  std::string process_name;
  std::string project_name;
  ProcessKind kind = ProcessKind::Command;
  std::optional<std::string> title;
  std::string body;
  NotificationAttentionReason reason = NotificationAttentionReason::TerminalNotification;
};

class NotificationAttentionRegistry {
 public:
  virtual ~NotificationAttentionRegistry() = default;
  /// Records the process's entry; its revision, or nothing when the registry declines it.
  virtual std::optional<uint64_t> emit_revision(NotificationAttentionEntry entry) = 0;
  /// Removes the process's entry when it still has `revision`.
  virtual void publish_revision(int64_t process_id, uint64_t revision) = 0;
};

}  // namespace plax
