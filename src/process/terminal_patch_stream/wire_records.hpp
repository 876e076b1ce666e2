#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "process/terminal/publication/patch_stream_records.hpp"

// The records of viewer delivery and of the attach commands. The frame patch, history
// delta, snapshot and history chunk records are the terminal model's own
// (patch_stream_records.hpp): they are written out here, not defined twice.

namespace plax::terminal {

/// "status" of a notice: the viewer needs a new snapshot.
inline constexpr std::string_view kStatusSnapshotRequired = "snapshot_required";
/// "status" of a notice: the viewer's subscription was suspended.
inline constexpr std::string_view kStatusSubscriptionSuspended = "subscription_suspended";

/// A notice about a viewer's subscription; the terminal is named by its process id.
struct TerminalStatusChanged {
  std::optional<std::string> attach_id;
  std::int64_t terminal_id = 0;
  std::uint64_t run_epoch = 0;
  std::optional<std::uint64_t> screen_seq;
  std::string status;
};

/// The attach answer when the viewer may continue from what it holds.
struct TerminalAttachResume {
  std::string attach_id;
  std::int64_t terminal_id = 0;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  /// One more than the screen seq of the last picture the viewer holds.
  std::uint64_t next_screen_seq = 0;
  std::optional<std::uint64_t> history_anchor_line_id;
};

/// The attach answer with a whole picture: the attach id, then a frame snapshot.
struct TerminalAttachSnapshot {
  std::string attach_id;
  TerminalFrameSnapshot snapshot;
};

/// Result of the attach commands, written as "kind" then "payload".
using AttachTerminalResponse = std::variant<TerminalAttachResume, TerminalAttachSnapshot>;

/// The receipt frame on a frame patch channel: "STR1", the 32-digit receipt, the batch.
inline constexpr std::array<std::uint8_t, 4> kReceiptFrameMagic = {0x53, 0x54, 0x52, 0x31};
inline constexpr std::size_t kReceiptLength = 32;
inline constexpr std::size_t kReceiptFrameHeaderBytes = kReceiptFrameMagic.size() + kReceiptLength;

/// One buffer of exactly the header plus the batch. The receipt must be 32 characters.
std::vector<std::uint8_t> build_receipt_frame(std::string_view receipt,
                                              std::span<const std::uint8_t> batch);

}  // namespace plax::terminal
