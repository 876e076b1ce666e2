#pragma once

// The terminal effects of a delivery that may run again (an exit delivery, an automatic
// restart): the last frame patches, history deltas, "snapshot_required" invalidations and
// status notices of a run reach each attached viewer at most once per delivery. A viewer
// that cannot take an item is never waited for: it is told "subscription_suspended" and
// unregistered, and attaches again from a fresh snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/instance/viewer_delivery/runtime_event_delivery.hpp"
#include "process/manager/delivery_notices/terminal_notice_ledger.hpp"
#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal_patch_stream/terminal_delivery.hpp"
#include "process/terminal_patch_stream/viewer_registry.hpp"

namespace plax {

/// Effect names the exit delivery hands its terminal effects under.
inline constexpr std::string_view kTerminalPatchFanoutEffect = "terminal-patch-fanout";
inline constexpr std::string_view kSnapshotRequiredEffect = "snapshot-required";
inline constexpr std::string_view kTerminalStatusEffect = "terminal-status";

/// A viewer attachment to be told to take a new snapshot.
struct DeliveryInvalidationTarget {
  std::string attach_id;
  std::uint64_t run_epoch = 0;
  std::optional<std::uint64_t> screen_seq;
};

/// What a delivery hands the viewers of one terminal.
struct TerminalDeliveryBatch {
  std::vector<terminal::FramePatch> frame_patches;
  std::vector<terminal::TerminalHistoryDelta> history_deltas;
  /// The invalidation targets are told only when this is set.
  bool snapshot_required = false;
  std::vector<DeliveryInvalidationTarget> invalidation_targets;
};

/// The viewers of all terminals and the memory of what deliveries already did to them.
struct DeliveryNoticeHub {
  terminal::TerminalViewerRegistry& registry;
  TerminalNoticeLedger& ledger;
};

/// One run of one delivery for one terminal: its delivery id and the root it belongs to.
struct NoticeDelivery {
  std::int64_t process_id = 0;
  std::string_view delivery_id;
  std::string_view root_id;
};

enum class OnceDelivery : std::uint8_t { delivered, already_delivered, refused, closed };

/// Hands `message` to the registration unless its record of the delivery already holds
/// `item_key`; records the key once queued. A "snapshot_required" notice delivered drops
/// the registration's pending patch and queued frames. A registration no longer current
/// is closed to this delivery.
OnceDelivery deliver_once_to_registration(DeliveryNoticeHub hub, const NoticeDelivery& delivery,
                                          const terminal::ViewerKey& key,
                                          const terminal::ViewerRegistration& registration,
                                          std::string_view item_key,
                                          terminal::TerminalDelivery message);

/// Delivers one notice to its viewer at most once; a viewer that refuses it is suspended.
/// A notice naming no registered viewer is dropped.
void deliver_notice_once(DeliveryNoticeHub hub, const NoticeDelivery& delivery,
                         std::string_view item_key, TerminalRuntimeEvent notice);

/// Frame patches, then history deltas, then (when marked) the invalidations of `batch`,
/// each item at most once per viewer; the effect is complete when every item was handled.
void fan_out_delivery_patches(DeliveryNoticeHub hub, const NoticeDelivery& delivery,
                              std::string_view effect, TerminalDeliveryBatch batch);

/// The notices of one effect, in order, each at most once per viewer.
void deliver_notice_list_once(DeliveryNoticeHub hub, const NoticeDelivery& delivery,
                              std::string_view effect, std::vector<TerminalRuntimeEvent> notices);

/// Notices outside any delivery, in order, each handed on as it stands.
void emit_runtime_events(terminal::TerminalViewerRegistry& registry, std::int64_t process_id,
                         std::vector<TerminalRuntimeEvent> notices);

}  // namespace plax
