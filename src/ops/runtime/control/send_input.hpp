#pragma once

// The one shared operation through which automated callers (agents over MCP, scripts over
// HTTP) put input into a running process. Every call can tell afterwards whether its input
// was sent, is still pending, or has an unknown fate, and whether sending again is safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "ops/runtime/control/input_target_workers.hpp"
#include "ops/runtime/control/input_write_outcome.hpp"

namespace plax {

enum class SendInputIntent : uint8_t { Message, Interaction };

/// The acting party of a request.
struct InputActor {
  std::string id;
  std::string display_name;
  /// The verified process of the calling agent session, if any.
  std::optional<int64_t> process_id;
  InputSessionLeaseHandle session_lease;
  bool admitted = true;
  McpInputSurface surface = McpInputSurface::Mcp;
};

struct SendInputReceipt {
  bool pending = false;
  uint64_t bytes_sent = 0;
  bool appended_enter = false;
  uint64_t control_codes_removed = 0;
  std::optional<uint64_t> requested_wait_ms;
  std::optional<uint64_t> applied_wait_ms;
  std::optional<uint64_t> tail_lines;
  std::optional<std::string> tail_text;
  std::optional<uint64_t> delivery_id;
  std::optional<nlohmann::ordered_json> delivery;
};

struct SendInputOutcome {
  enum class Kind : uint8_t {
    Accepted,
    ProcessError,
    QueuedNotDelivered,
    InvalidInput,
    TargetError,
    Refused,
    Failed,
    WorkerFailed,
    WorkerEndedWithoutOutcome,
    TimedOutBeforeAcceptance,
    TimedOutAfterHandoff,
  };
  Kind kind = Kind::Accepted;
  SendInputReceipt receipt;
  /// `ProcessError` and `QueuedNotDelivered`.
  std::optional<AppError> error;
  /// `QueuedNotDelivered` and `WorkerEndedWithoutOutcome`.
  std::optional<uint64_t> delivery_id;
  /// `InvalidInput`: both text and bytes were given.
  bool both_given = false;
  /// `TargetError`, `Refused`, `Failed`, `WorkerFailed`.
  std::string message;
  std::optional<nlohmann::ordered_json> details;
};

/// Resolves the calling party; a failure is the outcome to answer with.
class InputActorSource {
 public:
  virtual ~InputActorSource() = default;
  virtual std::expected<InputActor, SendInputOutcome> resolve_input_actor() = 0;
};

struct SendInputRequest {
  int64_t target_process_id = 0;
  std::optional<std::string> text;
  std::optional<std::string> bytes;
  std::optional<bool> submit;
  std::optional<SendInputIntent> intent;
  std::optional<uint64_t> wait_ms;
  std::shared_ptr<InputActorSource> actor_source;
  /// The project the caller may reach; absent reaches every project.
  std::optional<int64_t> scope_project_id;
  PtyInstant deadline;
};

/// Owns the threads of delivery tasks, which may outlive the call that spawned them;
/// destroying it joins them.
class InputTaskOwner {
 public:
  void spawn(std::function<void()> task);
  ~InputTaskOwner();

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Task> threads_;
};

/// What the operation reaches. Hooks left empty answer "not pending", "admitted" and
/// "nothing to arm".
struct SendInputContext {
  ProcessDatabase* database = nullptr;
  InputDeliveryRegistry* deliveries = nullptr;
  TimerDeliveryContext delivery;
  InputTargetWorkers* workers = nullptr;
  InputTaskOwner* tasks = nullptr;
  /// Whether a closure or deletion of the process is pending; the error's text on failure.
  std::function<std::expected<bool, std::string>(int64_t)> deletion_pending;
  /// A guard while work on the process may start; none when the process closes or the
  /// application shuts down.
  std::function<std::optional<std::shared_ptr<void>>(int64_t)> enter_process_admission;
  std::function<void(int64_t)> arm_input_ready_tracker;
};

/// min(max(wait_ms, 250), 10000) milliseconds, or none without a wait.
std::optional<uint64_t> applied_input_wait(std::optional<uint64_t> wait_ms);

/// Delivers one request; waits at most until its deadline, plus the post-delivery wait and
/// up to 2 s of reading the terminal's tail.
SendInputOutcome send_input_op(const SendInputContext& context, SendInputRequest request);

/// Writes text into a command or terminal process, as a bracketed paste when the terminal
/// asked for one (the Enter then follows as a second write).
std::expected<uint64_t, AppError> write_to_plain_terminal(const SendInputContext& context,
                                                          int64_t process_id, uint64_t run_epoch,
                                                          const std::string& text, bool submit);

}  // namespace plax
