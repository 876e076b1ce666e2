#include "execution_profiles/terminal_delivery_workers.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace plax::terminal_delivery {

namespace {

// Attach ids of byte-stream subscriptions are 32 bytes; readers rely on that.
constexpr size_t kUsualAttachIdLength = 32;

// Linux shows at most 15 bytes of a thread name; keep the distinguishing part.
void set_short_thread_name(std::string_view prefix, std::string_view first_id,
                           std::string_view second_id) {
  std::string name = fmt::format("{}-{}-{}", prefix, first_id, second_id);
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(pthread_self(), name.c_str());
}

// The gate of the frame-patch thread is what a suspension notice waits for.
bool is_suspension(const TerminalEventItem& item) {
  return item.kind == TerminalEventKind::SubscriptionSuspended;
}

std::optional<std::string> check_registration(const DeliveryRoute& route) {
  auto registry = route.registry.lock();
  if (!registry) return std::nullopt;
  return registry->check_viewer_registration(route.terminal_key, route.attach_id);
}

std::expected<void, std::string> dispatch_event(SubscriptionSink& sink, std::string_view attach_id,
                                                const TerminalEventItem& item) {
  switch (item.kind) {
    case TerminalEventKind::Event0:
    case TerminalEventKind::Event1:
      return sink.deliver_event(attach_id, item.kind, item.record);
    case TerminalEventKind::Event2:
      return sink.deliver_kind2_event(attach_id, item.record);
    case TerminalEventKind::SubscriptionSuspended:
      return sink.deliver_suspension(attach_id, item.record);
  }
  return std::unexpected(std::string("unknown terminal event kind"));
}

}  // namespace

void FinishedGate::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  ++wake_counter_;
  opened_.notify_all();
}

bool FinishedGate::is_open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

bool FinishedGate::wait(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  return opened_.wait(lock, stop, [&] { return finished_; });
}

bool FinishedGate::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return opened_.wait_for(lock, timeout, [&] { return finished_; });
}

std::vector<uint8_t> build_byte_frame(std::string_view attach_id,
                                      std::span<const uint8_t> payload) {
  std::vector<uint8_t> frame;
  frame.reserve(kByteFrameTag.size() + std::max(attach_id.size(), kUsualAttachIdLength) +
                payload.size());
  frame.insert(frame.end(), kByteFrameTag.begin(), kByteFrameTag.end());
  frame.insert(frame.end(), attach_id.begin(), attach_id.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::string subscription_suspended_notice(std::string_view attach_id) {
  nlohmann::json notice = {{"type", "subscription_suspended"},
                           {"attachId", std::string(attach_id)}};
  return notice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_subscription_suspended(const ViewerChannel& channel, std::string_view attach_id) {
  if (!channel.events) return;
  channel.events->push(
      {TerminalEventKind::SubscriptionSuspended, subscription_suspended_notice(attach_id)});
}

bool withdraw_subscription(const DeliverySubscription& subscription) {
  auto registry = subscription.route.registry.lock();
  if (!registry) return false;
  // Only our own registration goes: a newer one under the same key carries another token.
  auto removed = registry->remove_viewer_registration_if_current(subscription.route,
                                                                 subscription.registration_token);
  if (!removed) return false;
  // The registration was the frames' only producer; closing lets the frame thread end,
  // which the suspension notice waits for.
  if (removed->frames) removed->frames->close_to_producers();
  send_subscription_suspended(*removed, subscription.route.attach_id);
  return true;
}

void frame_patch_delivery_thread(const DeliverySubscription& subscription, std::stop_token stop) {
  while (auto item = subscription.frames->take(stop)) {
    auto attach_id = check_registration(subscription.route);
    if (!attach_id) {
      withdraw_subscription(subscription);
      break;
    }
    const std::vector<uint8_t> frame = build_byte_frame(*attach_id, item->payload);
    if (auto delivered = subscription.sink->deliver_frame(*attach_id, frame); !delivered) {
      withdraw_subscription(subscription);
      break;
    }
  }
  subscription.frames->close_delivery_queue();
}

void terminal_event_delivery_thread(const DeliverySubscription& subscription,
                                    std::stop_token stop) {
  while (auto item = subscription.events->take(stop)) {
    if (item->kind == TerminalEventKind::SubscriptionSuspended) {
      // The notice must never overtake frames still being delivered.
      if (!subscription.frames->finished_gate()->wait(stop)) break;
      // The notice exists because the registration was withdrawn, so it is delivered
      // without the registration check, under the attach id it carries.
      (void)subscription.sink->deliver_suspension(subscription.route.attach_id, item->record);
      break;
    }
    auto attach_id = check_registration(subscription.route);
    if (!attach_id) {
      withdraw_subscription(subscription);
      // Keep going only to hand over a suspension notice that is already queued.
      if (subscription.events->any_queued(is_suspension)) continue;
      break;
    }
    if (auto delivered = dispatch_event(*subscription.sink, *attach_id, *item); !delivered) {
      withdraw_subscription(subscription);
    }
  }
  subscription.events->close_delivery_queue();
}

TerminalDeliveryWorkers TerminalDeliveryWorkers::start(DeliverySubscription subscription,
                                                       std::string_view first_id,
                                                       std::string_view second_id) {
  TerminalDeliveryWorkers workers;
  workers.frames_ = subscription.frames;
  workers.events_ = subscription.events;
  workers.frame_thread_ = std::jthread(
      [subscription, a = std::string(first_id), b = std::string(second_id)](std::stop_token stop) {
        set_short_thread_name("plax-fpd", a, b);
        frame_patch_delivery_thread(subscription, std::move(stop));
      });
  workers.event_thread_ = std::jthread(
      [subscription, a = std::string(first_id), b = std::string(second_id)](std::stop_token stop) {
        set_short_thread_name("plax-ted", a, b);
        terminal_event_delivery_thread(subscription, std::move(stop));
      });
  return workers;
}

TerminalDeliveryWorkers::~TerminalDeliveryWorkers() {
  if (frames_) frames_->close_to_producers();
  if (events_) events_->close_to_producers();
  if (frame_thread_.joinable()) frame_thread_.request_stop();
  if (event_thread_.joinable()) event_thread_.request_stop();
}

std::string frame_patch_thread_name(std::string_view first_id, std::string_view second_id) {
  return fmt::format("plax-frame-patch-delivery-{}-{}", first_id, second_id);
}

std::string terminal_event_thread_name(std::string_view first_id, std::string_view second_id) {
  return fmt::format("plax-terminal-event-delivery-{}-{}", first_id, second_id);
}

}  // namespace plax::terminal_delivery
