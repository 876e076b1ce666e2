#pragma once

// What the events derived from a run's output reach beyond the instance: the front end's
// event emitter, the notification attention registry, the host's terminal clipboard and
// the registry that stamps a process's activity. The host implements them; any may be
// absent.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "process/instance/terminal_attention_links.hpp"

namespace plax {

/// The error text of a clipboard write when the host has no clipboard.
inline constexpr std::string_view kTerminalClipboardUnavailable =
    "terminal clipboard is unavailable";

/// Where programs' clipboard writes (OSC 52) go.
class TerminalClipboardSink {
 public:
  virtual ~TerminalClipboardSink() = default;
  virtual std::expected<void, std::string> write(std::string_view text) = 0;
};

/// The registry that remembers when each process last did something.
class ProcessActivityRegistry {
 public:
  virtual ~ProcessActivityRegistry() = default;
  /// Stamps now on the process's entry when it still has `generation`; otherwise nothing.
  virtual void touch(int64_t process_id, uint64_t generation) = 0;
};

struct OutputEventLinks {
  std::shared_ptr<EventEmitter> emitter;
  std::weak_ptr<NotificationAttentionRegistry> attention_registry;
  /// Absent: every clipboard write is refused as unavailable.
  std::shared_ptr<TerminalClipboardSink> clipboard;
  std::shared_ptr<ProcessActivityRegistry> activity;
};

}  // namespace plax
