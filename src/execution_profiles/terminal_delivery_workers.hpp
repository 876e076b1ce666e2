#pragma once

// The two delivery threads of a terminal stream subscription: one turns
// queued frame patches into "STR1" byte frames, the other hands queued
// terminal events to the viewer. Both check before every delivery that the
// viewer's registration is still current and withdraw the subscription when a
// delivery fails.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace plax::terminal_delivery {

/// Opens once, when a delivery thread has ended; others may wait for it.
class FinishedGate {
 public:
  void open();
  bool is_open() const;
  /// Waits until the gate is open; false when `stop` was requested first.
  bool wait(std::stop_token stop);
  /// Waits at most `timeout`; true when the gate is open.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any opened_;
  bool finished_ = false;
  uint32_t wake_counter_ = 0;
};

/// A FIFO shared by the producers of one subscription and its delivery thread.
template <typename Item>
class DeliveryQueue {
 public:
  DeliveryQueue() : gate_(std::make_shared<FinishedGate>()) {}

  /// Appends an item; false when the queue is closed.
  bool push(Item item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    available_.notify_one();
    return true;
  }

  /// Fills the extra slot, taken only once the FIFO is empty; false when closed or occupied.
  bool put_extra(Item item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || extra_) return false;
    extra_.emplace(std::move(item));
    available_.notify_one();
    return true;
  }

  /// No more items are accepted; the thread delivers what is queued, then ends.
  void close_to_producers() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    available_.notify_all();
  }

  /// The oldest item (the extra slot after the FIFO); nothing once the queue is closed
  /// and empty, or when `stop` is requested.
  std::optional<Item> take(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    available_.wait(lock, stop, [&] { return !items_.empty() || extra_.has_value() || closed_; });
    if (stop.stop_requested()) return std::nullopt;
    if (!items_.empty()) {
      Item item = std::move(items_.front());
      items_.pop_front();
      return item;
    }
    if (extra_) return std::exchange(extra_, std::nullopt);
    return std::nullopt;
  }

  /// True when a queued item (FIFO or extra slot) satisfies `predicate`.
  template <typename P>
  bool any_queued(P&& predicate) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Item& item : items_) {
      if (predicate(item)) return true;
    }
    return extra_ && predicate(*extra_);
  }

  /// The thread's end: closes the queue, drops what is left and opens the finished gate.
  void close_delivery_queue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      items_.clear();
      extra_.reset();
    }
    gate_->open();
  }

  const std::shared_ptr<FinishedGate>& finished_gate() const { return gate_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any available_;
  std::deque<Item> items_;
  std::optional<Item> extra_;
  bool closed_ = false;
  std::shared_ptr<FinishedGate> gate_;
};

/// One encoded frame patch.
struct FramePatchItem {
  std::vector<uint8_t> payload;
};

/// Kinds of terminal events; kind 3 (the suspension notice) is always the last delivered.
enum class TerminalEventKind : uint8_t {
  Event0 = 0,
  Event1 = 1,
  Event2 = 2,
  SubscriptionSuspended = 3
};

/// One terminal event; `record` is the subscription's encoded event record.
struct TerminalEventItem {
  TerminalEventKind kind = TerminalEventKind::Event0;
  std::string record;
};

using FramePatchQueue = DeliveryQueue<FramePatchItem>;
using TerminalEventQueue = DeliveryQueue<TerminalEventItem>;

/// What a viewer registration holds to reach its subscription: the producer side
/// of both queues.
struct ViewerChannel {
  std::shared_ptr<FramePatchQueue> frames;
  std::shared_ptr<TerminalEventQueue> events;
};

class ViewerRegistry;

/// Where a subscription's deliveries go: the terminal and attach id it registered
/// under, and the owner of the registrations (which may be gone).
struct DeliveryRoute {
  std::string terminal_key;
  std::string attach_id;
  std::weak_ptr<ViewerRegistry> registry;
};

/// The owner of the terminal viewer registrations, as the delivery threads use it.
class ViewerRegistry {
 public:
  virtual ~ViewerRegistry() = default;
  /// Under the registry lock: when the terminal key holds the attach id, marks that
  /// registration as having received a delivery and returns the stored attach id.
  virtual std::optional<std::string> check_viewer_registration(std::string_view terminal_key,
                                                               std::string_view attach_id) = 0;
  /// Under the registry lock: removes the registration stored for the route only when
  /// its token equals `token`, and returns its channel.
  virtual std::optional<ViewerChannel> remove_viewer_registration_if_current(
      const DeliveryRoute& route, uint64_t token) = 0;
};

/// The viewer's side of a subscription. Each operation receives the attach id with
/// the data; an error text means the delivery failed.
class SubscriptionSink {
 public:
  virtual ~SubscriptionSink() = default;
  virtual std::expected<void, std::string> deliver_frame(std::string_view attach_id,
                                                         std::span<const uint8_t> frame) = 0;
  /// Kinds 0 and 1.
  virtual std::expected<void, std::string> deliver_event(std::string_view attach_id,
                                                         TerminalEventKind kind,
                                                         const std::string& record) = 0;
  /// Kind 2.
  virtual std::expected<void, std::string> deliver_kind2_event(std::string_view attach_id,
                                                               const std::string& record) = 0;
  virtual std::expected<void, std::string> deliver_suspension(std::string_view attach_id,
                                                              const std::string& notice) = 0;
};

/// Everything the two threads of one subscription share.
struct DeliverySubscription {
  DeliveryRoute route;
  /// The token of the registration this subscription made.
  uint64_t registration_token = 0;
  std::shared_ptr<SubscriptionSink> sink;
  std::shared_ptr<FramePatchQueue> frames;
  std::shared_ptr<TerminalEventQueue> events;
};

/// The tag that begins every byte frame.
inline constexpr std::string_view kByteFrameTag = "STR1";

/// "STR1", the attach id's bytes, then the payload unchanged.
std::vector<uint8_t> build_byte_frame(std::string_view attach_id, std::span<const uint8_t> payload);

/// The notice record of a suspended subscription.
std::string subscription_suspended_notice(std::string_view attach_id);

/// Queues the suspension notice on the subscription that `channel` reaches.
void send_subscription_suspended(const ViewerChannel& channel, std::string_view attach_id);

/// Removes this subscription's registration if it is still current; then no more
/// frames can come (the frame queue closes) and the viewer is told that the
/// subscription is suspended. True when it was removed.
bool withdraw_subscription(const DeliverySubscription& subscription);

void frame_patch_delivery_thread(const DeliverySubscription& subscription, std::stop_token stop);
void terminal_event_delivery_thread(const DeliverySubscription& subscription, std::stop_token stop);

/// The two delivery threads of one subscription. Destroying it closes both queues,
/// stops the threads and joins them.
class TerminalDeliveryWorkers {
 public:
  /// Starts both threads; `first_id` and `second_id` identify the subscription in the
  /// thread names.
  static TerminalDeliveryWorkers start(DeliverySubscription subscription, std::string_view first_id,
                                       std::string_view second_id);

  TerminalDeliveryWorkers(TerminalDeliveryWorkers&&) = default;
  TerminalDeliveryWorkers& operator=(TerminalDeliveryWorkers&&) = delete;
  ~TerminalDeliveryWorkers();

 private:
  TerminalDeliveryWorkers() = default;

  std::shared_ptr<FramePatchQueue> frames_;
  std::shared_ptr<TerminalEventQueue> events_;
  std::jthread frame_thread_;
  std::jthread event_thread_;
};

/// The full names of the two threads ("plax-frame-patch-delivery-{}-{}" and
/// "plax-terminal-event-delivery-{}-{}"); the system shows at most 15 bytes of them.
std::string frame_patch_thread_name(std::string_view first_id, std::string_view second_id);
std::string terminal_event_thread_name(std::string_view first_id, std::string_view second_id);

}  // namespace plax::terminal_delivery
