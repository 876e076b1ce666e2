#pragma once

// The channel that carries agent session diagnostics from every observer to the one
// consumer, and the runtime's slot that hands out its sending end. Observers only try the
// slot's lock, so a diagnostic never makes an observation wait.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/poison_mutex.hpp"

namespace plax {

/// The records of one delivered exit, sent together.
struct ExitDiagnosticsBatch {
  std::string exit_key;
  std::vector<std::string> records;
  int64_t process_id = 0;
  friend bool operator==(const ExitDiagnosticsBatch&, const ExitDiagnosticsBatch&) = default;
};

/// A single record (its JSON text) or an exit batch.
using DiagnosticsMessage = std::variant<std::string, ExitDiagnosticsBatch>;

/// A multi-producer queue towards the diagnostics consumer.
class DiagnosticsChannel {
 public:
  /// False once the consumer has closed the channel; the message is dropped.
  bool send(DiagnosticsMessage message);
  /// The oldest message, without waiting.
  std::optional<DiagnosticsMessage> try_receive();
  /// The consumer is gone: later sends are refused.
  void close();

 private:
  std::mutex mutex_;
  std::deque<DiagnosticsMessage> queue_;
  bool closed_ = false;
};

/// The sending end of the diagnostics channel and the shared count of dropped records.
struct DiagnosticsHandle {
  std::shared_ptr<DiagnosticsChannel> channel;
  std::shared_ptr<std::atomic<uint64_t>> dropped;

  /// Adds one to the dropped count, staying at its largest value.
  void count_drop() const;
  uint64_t dropped_count() const;
};

/// A handle with a fresh channel and a zero dropped count.
DiagnosticsHandle new_diagnostics_handle();

/// The runtime's slot; while empty no diagnostics are sent.
using DiagnosticsSlot = PoisonMutex<std::optional<DiagnosticsHandle>>;

/// A copy of the handle in the slot; nothing when the slot is empty, busy or poisoned.
std::optional<DiagnosticsHandle> take_diagnostics_handle(DiagnosticsSlot& slot);
/// Lets go of a taken handle.
void release_diagnostics_handle(std::optional<DiagnosticsHandle>& handle);

}  // namespace plax
