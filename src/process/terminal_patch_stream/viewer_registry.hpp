#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "process/terminal_patch_stream/frame_pacing_state.hpp"
#include "process/terminal_patch_stream/viewer_channel.hpp"

// The subscribed viewers of all terminals. Deliveries copy a registration's handles out
// of the registry, let go of its lock and check the generation again before they act, so
// that a viewer that detached or attached again in between never gets a stale message,
// and every removal takes away only the registration it looked up.

namespace plax::terminal {

/// One viewer of one process.
struct ViewerKey {
  std::string attach_id;
  std::uint64_t process_id = 0;

  friend bool operator==(const ViewerKey&, const ViewerKey&) = default;
};

struct ViewerKeyHash {
  std::size_t operator()(const ViewerKey& key) const noexcept {
    return std::hash<std::string>{}(key.attach_id) ^
           (std::hash<std::uint64_t>{}(key.process_id) << 1);
  }
};

/// A subscribed viewer: shared handles, usable by whoever holds them after removal.
struct ViewerRegistration {
  std::shared_ptr<ViewerFrameQueue> frame_queue;
  std::shared_ptr<TerminalFrameChannel> frame_channel;
  std::shared_ptr<TerminalEventChannel> event_channel;
  std::shared_ptr<PendingPatchSlot> pending_patch;
  /// Held by whoever delivers frame patches to this viewer.
  std::shared_ptr<std::mutex> delivery_lock;
  std::uint64_t generation = 0;
};

/// The registrations by viewer key; its lock is held only to look up, insert and remove.
class TerminalViewerRegistry {
 public:
  /// Inserts (or replaces) a registration under a fresh generation and returns it.
  std::uint64_t insert(ViewerKey key, ViewerRegistration registration);
  /// A copy of the key's registration, if any.
  std::optional<ViewerRegistration> find(const ViewerKey& key) const;
  std::size_t size() const;
  /// Takes out every registration of `process_id`, in the order the keys were found.
  std::vector<ViewerRegistration> take_process_registrations(std::uint64_t process_id);

  friend bool viewer_registration_matches(const TerminalViewerRegistry&, const ViewerKey&,
                                          std::uint64_t);
  friend std::optional<ViewerRegistration> remove_viewer_registration_if_current(
      TerminalViewerRegistry&, const ViewerKey&, std::uint64_t);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<ViewerKey, ViewerRegistration, ViewerKeyHash> registrations_;
};

/// The shared owner the fan-out receives and deferred flushes keep.
using ViewerRegistryOwner = std::shared_ptr<TerminalViewerRegistry>;

/// The channels, queue, slot and lock of a new registration.
ViewerRegistration make_viewer_registration(const DeliveryScopeHandle& scope,
                                            std::size_t event_capacity, std::size_t frame_capacity);

/// Whether the key's registration is still the one of `generation`.
bool viewer_registration_matches(const TerminalViewerRegistry& registry, const ViewerKey& key,
                                 std::uint64_t generation);

/// Takes the key's registration out when it carries `generation`; else changes nothing.
std::optional<ViewerRegistration> remove_viewer_registration_if_current(
    TerminalViewerRegistry& registry, const ViewerKey& key, std::uint64_t generation);

/// Empties a removed registration's slot and queue and closes its channels (an event
/// channel already closed keeps its final message).
void close_viewer_registration(const ViewerRegistration& registration);

/// A viewer that cannot keep up: its pending patch is dropped, it is sent one
/// "subscription_suspended" notice with the given run epoch and screen seq (when
/// admitted), and its registration of `generation` is removed and closed.
void suspend_viewer_subscription(TerminalViewerRegistry& registry, const ViewerKey& key,
                                 std::uint64_t generation, TerminalEventChannel& event_channel,
                                 std::int64_t process_id, std::uint64_t run_epoch,
                                 std::uint64_t screen_seq, PendingPatchSlot& pending_patch);

/// Sends the key's viewer a "subscription_suspended" notice without run epoch or seq.
void send_subscription_suspended(TerminalEventChannel& event_channel, const ViewerKey& key);

/// A viewer whose channel is closed or refused a message: its registration of
/// `generation` is removed, told it was suspended, and closed. Nothing happens when the
/// registration was already removed or replaced.
void evict_viewer_registration(TerminalViewerRegistry& registry, const ViewerKey& key,
                               std::uint64_t generation);

}  // namespace plax::terminal
