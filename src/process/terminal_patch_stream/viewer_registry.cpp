#include "process/terminal_patch_stream/viewer_registry.hpp"

#include <atomic>
#include <utility>

namespace plax::terminal {

namespace {

std::atomic<std::uint64_t> next_generation{1};

}  // namespace

std::uint64_t TerminalViewerRegistry::insert(ViewerKey key, ViewerRegistration registration) {
  registration.generation = next_generation.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t generation = registration.generation;
  std::lock_guard lock(mutex_);
  registrations_.insert_or_assign(std::move(key), std::move(registration));
  return generation;
}

std::vector<ViewerRegistration> TerminalViewerRegistry::take_process_registrations(
    std::uint64_t process_id) {
  std::lock_guard lock(mutex_);
  std::vector<ViewerKey> keys;
  for (const auto& [key, registration] : registrations_) {
    if (key.process_id == process_id) keys.push_back(key);
  }
  std::vector<ViewerRegistration> removed;
  removed.reserve(keys.size());
  for (const ViewerKey& key : keys) {
    auto found = registrations_.find(key);
    removed.push_back(std::move(found->second));
    registrations_.erase(found);
  }
  return removed;
}

std::optional<ViewerRegistration> TerminalViewerRegistry::find(const ViewerKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = registrations_.find(key);
  if (it == registrations_.end()) return std::nullopt;
  return it->second;
}

std::size_t TerminalViewerRegistry::size() const {
  std::lock_guard lock(mutex_);
  return registrations_.size();
}

ViewerRegistration make_viewer_registration(const DeliveryScopeHandle& scope,
                                            std::size_t event_capacity,
                                            std::size_t frame_capacity) {
  ViewerRegistration r;
  r.frame_queue = std::make_shared<ViewerFrameQueue>();
  r.frame_channel = std::make_shared<TerminalFrameChannel>(scope, frame_capacity);
  r.event_channel = std::make_shared<TerminalEventChannel>(scope, event_capacity);
  r.pending_patch = std::make_shared<PendingPatchSlot>();
  r.delivery_lock = std::make_shared<std::mutex>();
  return r;
}

bool viewer_registration_matches(const TerminalViewerRegistry& registry, const ViewerKey& key,
                                 std::uint64_t generation) {
  std::lock_guard lock(registry.mutex_);
  auto it = registry.registrations_.find(key);
  return it != registry.registrations_.end() && it->second.generation == generation;
}

std::optional<ViewerRegistration> remove_viewer_registration_if_current(
    TerminalViewerRegistry& registry, const ViewerKey& key, std::uint64_t generation) {
  std::lock_guard lock(registry.mutex_);
  auto it = registry.registrations_.find(key);
  if (it == registry.registrations_.end() || it->second.generation != generation) {
    return std::nullopt;
  }
  ViewerRegistration removed = std::move(it->second);
  registry.registrations_.erase(it);
  return removed;
}

void close_viewer_registration(const ViewerRegistration& registration) {
  {
    std::lock_guard lock(registration.pending_patch->mutex);
    registration.pending_patch->clear_locked();
  }
  {
    std::lock_guard lock(registration.frame_queue->mutex);
    registration.frame_queue->clear_locked();
    registration.frame_queue->closed = true;
  }
  close_viewer_channel(*registration.frame_channel);
  close_viewer_channel(*registration.event_channel);
}

void suspend_viewer_subscription(TerminalViewerRegistry& registry, const ViewerKey& key,
                                 std::uint64_t generation, TerminalEventChannel& event_channel,
                                 std::int64_t process_id, std::uint64_t run_epoch,
                                 std::uint64_t screen_seq, PendingPatchSlot& pending_patch) {
  {
    std::lock_guard lock(pending_patch.mutex);
    pending_patch.clear_locked();
  }
  send_suspension_notice(event_channel,
                         TerminalStatusChanged{key.attach_id, process_id, run_epoch, screen_seq,
                                               std::string(kStatusSubscriptionSuspended)});
  if (auto removed = remove_viewer_registration_if_current(registry, key, generation)) {
    close_viewer_registration(*removed);
  }
}

void send_subscription_suspended(TerminalEventChannel& event_channel, const ViewerKey& key) {
  send_suspension_notice(
      event_channel,
      TerminalStatusChanged{key.attach_id, static_cast<std::int64_t>(key.process_id), 0,
                            std::nullopt, std::string(kStatusSubscriptionSuspended)});
}

void evict_viewer_registration(TerminalViewerRegistry& registry, const ViewerKey& key,
                               std::uint64_t generation) {
  std::optional<ViewerRegistration> removed =
      remove_viewer_registration_if_current(registry, key, generation);
  if (!removed) return;
  send_subscription_suspended(*removed->event_channel, key);
  close_viewer_registration(*removed);
}

}  // namespace plax::terminal
