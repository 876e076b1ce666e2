#pragma once

// One thread per process alone carries out exact control requests on it: observe, stop
// or kill. Callers put a request into the process's small queue and wait for the reply
// with a deadline of their own. The owner handles requests one at a time, in arrival
// order, each under the instance lock and each starting with the exit poll, so a stop and
// a kill never interleave and every reply carries a fresh record of the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/poison_mutex.hpp"
#include "process/instance/process_instance.hpp"

namespace plax {

enum class ProcessControlKind : uint8_t { Observe, Stop, Kill };

/// "observe", "stop", "kill": the request in callers' messages.
std::string_view process_control_kind_name(ProcessControlKind kind);

/// A request carried out: the process as it is now and what the exit handling must finish.
struct ProcessControlCompleted {
  ProcessSnapshot record;
  /// The lifecycle-delivery hand-off taken out of the instance by a stop or kill; present
  /// only when it had both its reservation id and its tokens.
  std::optional<LifecycleDeliveryReservation> lifecycle_delivery;
  /// The pid right after the exit poll.
  std::optional<uint32_t> pid_after_poll;
  /// No pid after the request (for an observe: none after the exit poll).
  bool not_running = false;
};
/// A stop or kill of a process adopted from an earlier session, which owns no handle to it.
struct ProcessControlRefusedAdopted {};
struct ProcessControlLockPoisoned {};
using ProcessControlReply =
    std::variant<ProcessControlCompleted, ProcessControlRefusedAdopted, ProcessControlLockPoisoned>;

/// The one-shot reply of one request. A request dropped unanswered closes it.
class ProcessControlReplySlot {
 public:
  void send(ProcessControlReply reply);
  void close();
  /// The reply; nothing when `deadline` passed first or the request was dropped.
  std::optional<ProcessControlReply> receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ProcessControlReply> reply_;
  bool done_ = false;
};

struct ProcessControlRequest {
  ProcessControlKind kind = ProcessControlKind::Observe;
  std::shared_ptr<ProcessControlReplySlot> reply = std::make_shared<ProcessControlReplySlot>();
};

inline constexpr size_t kProcessControlQueueRequests = 4;

/// The request queue of one owner: bounded, never blocks a sender. Once closed it takes
/// nothing more; the owner still handles what was queued before.
class ProcessControlQueue {
 public:
  enum class SendError { Full, Closed };
  ~ProcessControlQueue();
  std::expected<void, SendError> send(ProcessControlRequest request);
  /// Waits for the next request; nothing once closed and empty.
  std::optional<ProcessControlRequest> receive();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ProcessControlRequest> requests_;
  bool closed_ = false;
};

/// The records of the processes as the owners last published them, by process id.
using ProcessRecordTable = PoisonMutex<std::map<int64_t, ProcessSnapshot>>;

/// The record of `instance` as it stands.
ProcessSnapshot process_record(const ProcessInstance& instance);

/// The owners by process id, one registered at a time per process. It owns their threads:
/// a replaced or removed owner ends once its queue has drained and is joined here.
class ProcessControlOwnerRegistry {
 public:
  ProcessControlOwnerRegistry() = default;
  ProcessControlOwnerRegistry(const ProcessControlOwnerRegistry&) = delete;
  ProcessControlOwnerRegistry& operator=(const ProcessControlOwnerRegistry&) = delete;
  ~ProcessControlOwnerRegistry();

  /// The queue of the registered owner of `process_id`.
  std::shared_ptr<ProcessControlQueue> queue_of(int64_t process_id);
  /// The label the owner of `process_id` was registered with.
  std::optional<std::string> label_of(int64_t process_id);
  /// Closes the queue of the owner of `process_id` and forgets it.
  void remove(int64_t process_id);
  /// Whether `token` names the registered owner of `process_id`.
  bool is_registered(int64_t process_id, const void* token);

  /// One registered owner as a copy sees it.
  struct OwnerView {
    int64_t process_id = 0;
    std::shared_ptr<ProcessControlQueue> queue;
    std::string label;
    ProcessInstanceHandle instance;
  };
  /// A copy of every registered owner, taken under the registry's lock.
  std::vector<OwnerView> snapshot();

 private:
  friend void spawn_process_control_owner(const std::shared_ptr<ProcessControlOwnerRegistry>&,
                                          std::shared_ptr<ProcessRecordTable>, int64_t,
                                          ProcessInstanceHandle, std::optional<std::string>);
  struct Entry {
    std::shared_ptr<ProcessControlQueue> queue;
    std::string label;
    std::shared_ptr<const int> token;
    ProcessInstanceHandle instance;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void register_entry(int64_t process_id, Entry entry);
  /// Joins the retired owners that have ended; all of them when `all` is set.
  void join_retired(bool all);

  std::mutex mutex_;
  std::map<int64_t, Entry> entries_;
  std::list<Entry> retired_;
};

/// Starts the owner thread of `process_id` and registers it, replacing any earlier owner.
/// `label` is the instance's project name as the caller read it (the caller may hold the
/// instance lock), or nothing for "<unavailable>".
void spawn_process_control_owner(const std::shared_ptr<ProcessControlOwnerRegistry>& registry,
                                 std::shared_ptr<ProcessRecordTable> table, int64_t process_id,
                                 ProcessInstanceHandle instance, std::optional<std::string> label);

}  // namespace plax
