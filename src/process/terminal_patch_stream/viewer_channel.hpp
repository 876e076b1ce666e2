#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "process/terminal_patch_stream/delivery_capacity.hpp"
#include "process/terminal_patch_stream/terminal_delivery.hpp"

// A viewer's channels: bounded queues between delivery and the reader that forwards to
// the front end. Offering never blocks; a message that is not queued drops its ticket,
// which gives its capacity back.

namespace plax::terminal {

/// What offering a message to a channel's queue did.
enum class ChannelOffer : std::uint8_t { delivered, full, closed };

/// A message with the ticket of its admission.
template <class Message>
struct QueuedMessage {
  Message message;
  DeliveryTicket ticket;
};

/// The queue shared by a channel's writer side and its reader.
template <class Message>
class ChannelQueue {
 public:
  explicit ChannelQueue(std::size_t capacity) : capacity_(capacity) {}

  ChannelOffer offer(QueuedMessage<Message>&& item) {
    std::lock_guard lock(mutex_);
    if (closed_) return ChannelOffer::closed;
    if (items_.size() >= capacity_) return ChannelOffer::full;
    items_.push_back(std::move(item));
    ++wakeups_;
    return ChannelOffer::delivered;
  }

  /// Closes with `item` as the final message; false (the item dropped) when already closed.
  bool close_with_final(QueuedMessage<Message>&& item) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    final_message_ = std::move(item);
    closed_ = true;
    ++wakeups_;
    return true;
  }

  /// Closes without a final message; a final message already in place stays.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ++wakeups_;
  }

  /// The reader's next message: the queued ones in order, then the final one.
  std::optional<QueuedMessage<Message>> take() {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) {
      QueuedMessage<Message> item = std::move(items_.front());
      items_.pop_front();
      return item;
    }
    if (final_message_) return std::exchange(final_message_, std::nullopt);
    return std::nullopt;
  }

  /// Drops every queued message (their tickets give their capacity back).
  void clear() {
    std::deque<QueuedMessage<Message>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(items_);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::uint32_t wakeups() const {
    std::lock_guard lock(mutex_);
    return wakeups_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<QueuedMessage<Message>> items_;
  std::optional<QueuedMessage<Message>> final_message_;
  std::size_t capacity_;
  bool closed_ = false;
  std::uint32_t wakeups_ = 0;
};

/// The writer side of one channel: its delivery mutex (every admission plus queuing on
/// the channel runs under it, so admitted messages queue in admission order), its scope
/// and the shared queue.
template <class Message>
struct ViewerChannel {
  ViewerChannel(DeliveryScopeHandle scope_handle, std::size_t capacity)
      : scope(std::move(scope_handle)), queue(std::make_shared<ChannelQueue<Message>>(capacity)) {}

  std::mutex delivery_mutex;
  DeliveryScopeHandle scope;
  std::shared_ptr<ChannelQueue<Message>> queue;
};

using TerminalEventChannel = ViewerChannel<TerminalDelivery>;
/// Carries receipt frames of encoded frame patch batches.
using TerminalFrameChannel = ViewerChannel<std::vector<std::uint8_t>>;

/// What handing a message to a viewer's event channel did.
enum class EventDeliveryResult : std::uint8_t { delivered, refused, closed };

/// Admits the message and offers it to the channel; a refused admission or a full queue
/// is refused, a closed channel closed (the message and its ticket dropped).
EventDeliveryResult try_deliver_terminal_event(TerminalEventChannel& channel,
                                               TerminalDelivery message);

/// Admits the final "subscription_suspended" notice and closes the channel with it; a
/// refused notice leaves the channel as it was.
void send_suspension_notice(TerminalEventChannel& channel, TerminalStatusChanged notice);

/// Closes a channel: nothing more is queued, and its scope's receipts start to expire.
template <class Message>
void close_viewer_channel(ViewerChannel<Message>& channel) {
  std::lock_guard lock(channel.delivery_mutex);
  channel.queue->close();
  mark_delivery_scope_unreachable(channel.scope);
}

}  // namespace plax::terminal
