#pragma once

// The terminal notification parser of one process: it reads the process's output for what
// concerns the user's attention and the process's title (BEL, notification, title and
// working-directory sequences) and keeps the most recent text. Its own small recogniser reads
// the bytes nobody described; the grid observation hands it what direct ingest already took
// apart. Every buffer it owns is bounded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "notification/chunked_notification.hpp"
#include "notification/notification_records.hpp"
#include "notification/recent_text_ring.hpp"
#include "process/terminal/edit/grid_observer.hpp"

namespace plax::notification {

/// Where the raw recogniser stands; ground (0) between sequences.
enum class RecogniserState : std::uint8_t {
  ground = 0,
  /// After ESC.
  escape,
  /// ESC and intermediates (0x20..0x2F), waiting for the final byte.
  escape_intermediate,
  /// Inside a CSI sequence (SGR and everything else of its kind is skipped).
  csi,
  /// After ESC ], reading the selector digits.
  osc_selector,
  /// Collecting the payload of an OSC the parser watches.
  osc_payload,
  /// Inside an OSC the parser does not watch.
  osc_ignore,
  /// ESC inside an OSC: it ends the OSC (ESC \ being the usual terminator).
  osc_escape,
  /// Inside a DCS, SOS, PM or APC string, consumed without effect.
  string,
  /// ESC inside such a string.
  string_escape,
};

class TerminalNotificationParser final : public terminal::NotificationParserPort {
 public:
  /// Selector digits kept; a longer selector is none the parser watches.
  static constexpr std::size_t kMaxSelectorDigits = 4;

  // What the grid observation needs.
  void parse_raw(std::span<const std::uint8_t> bytes) override;
  void append_text_ring(std::string_view text) override;
  /// Keeps the first kMaxOscPayloadBytes of the payload (flagging a longer one as truncated)
  /// and runs the title, working-directory or notification handler. Any selector other than
  /// 0, 1, 2, 7, 9, 99 and 777 breaks an invariant of the caller.
  void observe_notification_osc(std::uint16_t selector, std::string_view payload) override;
  bool is_inside_sequence() const override { return state_ != RecogniserState::ground; }

  void parse_raw(std::string_view bytes) {
    parse_raw(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  RecogniserState state() const noexcept { return state_; }
  const RecentTextRing& text_ring() const noexcept { return ring_; }
  /// The window title as last set (OSC 0 or 2), empty until then.
  const std::string& window_title() const noexcept { return window_title_; }
  /// The working directory as last reported.
  const std::optional<WorkingDirectoryChange>& working_directory() const noexcept {
    return working_directory_;
  }
  /// An OSC 99 notification still waiting for its last piece.
  const std::optional<TerminalNotification>& pending_notification() const noexcept {
    return chunked_.pending();
  }

  /// What was found since the last take.
  const NotificationResults& results() const noexcept { return results_; }
  NotificationResults take_results() noexcept;

 private:
  void step(std::uint8_t byte);
  void escape_byte(std::uint8_t byte);
  /// BEL, CAN and SUB act the same wherever they appear outside a string.
  bool common_control(std::uint8_t byte);
  void start_osc();
  void selector_byte(std::uint8_t byte);
  void payload_bytes(std::span<const std::uint8_t> bytes);
  void end_osc();
  void handle_osc(std::uint16_t selector, std::string_view payload, bool truncated);
  void record_notification(TerminalNotification notification);

  RecogniserState state_ = RecogniserState::ground;
  // OSC being read: selector digits, then the payload up to its bound.
  std::array<char, kMaxSelectorDigits> selector_{};
  std::uint8_t selector_length_ = 0;
  /// The selector is one the parser watches and its ";" was read.
  bool collecting_ = false;
  std::uint16_t selector_value_ = 0;
  std::string payload_;
  bool payload_truncated_ = false;

  RecentTextRing ring_;
  ChunkedNotificationAssembler chunked_;
  std::string window_title_;
  std::optional<WorkingDirectoryChange> working_directory_;
  NotificationResults results_;
};

}  // namespace plax::notification
