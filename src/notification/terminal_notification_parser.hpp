#pragma once

// The terminal notification parser of one process: it reads the process's output for what
// concerns the user's attention and the process's title (BEL, notification, title and
// working-directory sequences), counts the visible text and keeps the most recent of it. Its
// own small recogniser reads the bytes nobody described; the grid observation hands it what
// direct ingest already took apart. Both roads end in the same handlers with the same results,
// and every buffer it owns is bounded.

#include <array>
#include <chrono>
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
  /// Inside a CSI sequence.
  csi,
  /// After ESC ], reading the number.
  osc_number,
  /// Collecting the payload of a notification, title or working-directory OSC.
  osc_notification,
  osc_title,
  osc_cwd,
  /// ESC inside such a payload: "\" completes it, anything else drops it.
  osc_notification_esc,
  osc_title_esc,
  osc_cwd_esc,
  /// Inside an OSC the parser does not watch, and ESC inside it.
  osc_ignore,
  osc_ignore_esc,
  /// Inside a DCS, PM or APC string, and ESC inside it.
  string,
  string_esc,
  /// After 0xC2, which may begin a C1 control in UTF-8 form.
  c1_lead,
};

class TerminalNotificationParser final : public terminal::NotificationParserPort {
 public:
  using Clock = std::chrono::steady_clock;
  /// Digits of an OSC number; a longer number is none the parser watches.
  static constexpr std::size_t kMaxNumberDigits = 8;
  /// Output between two prunings of the unfinished OSC 99 notifications.
  static constexpr std::uint64_t kPruneBytes = 65536;

  // What the grid observation needs.
  void parse_raw(std::span<const std::uint8_t> bytes) override;
  /// A run of visible bytes the grid printed (no escape sequences).
  void append_text_ring(std::string_view text) override;
  /// Keeps at most kMaxOscPayloadBytes of the payload (a longer one drops the sequence) and
  /// runs the title, working-directory or notification handler. Any number other than 0, 1,
  /// 2, 7, 9, 99 and 777 breaks an invariant of the caller.
  void observe_notification_osc(std::uint16_t selector, std::string_view payload) override;
  bool is_inside_sequence() const override { return state_ != RecogniserState::ground; }

  void parse_raw(std::string_view bytes) {
    parse_raw(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  /// Before each chunk of output: counts its bytes and prunes the unfinished OSC 99
  /// notifications once kPruneBytes have passed since the last pruning.
  void begin_chunk(std::size_t length, Clock::time_point now);

  /// Whether visible text goes to the ring (on at first); switching it off empties the ring.
  void set_capture_text(bool capture);
  bool capture_text() const noexcept { return capture_text_; }

  RecogniserState state() const noexcept { return state_; }
  const RecentTextRing& text_ring() const noexcept { return ring_; }
  /// The window title as last set (OSC 0 or 2), empty until then or after a reset.
  const std::string& window_title() const noexcept { return window_title_; }
  /// The working directory as last reported.
  const std::optional<WorkingDirectoryChange>& working_directory() const noexcept {
    return working_directory_;
  }
  /// OSC 99 notifications still waiting for their last part.
  std::size_t pending_notifications() const noexcept { return osc99_.pending_count(); }

  /// What was found since the last take.
  const NotificationResults& results() const noexcept { return results_; }
  NotificationResults take_results() noexcept;

 private:
  enum class Handler : std::uint8_t { notification, title, cwd };

  void step(std::uint8_t byte);
  void visible_byte(std::uint8_t byte);
  void bell();
  void begin_osc();
  void number_byte(std::uint8_t byte);
  /// The handler state for OSC `number` after its ";", osc_ignore for others.
  RecogniserState payload_state(std::optional<std::uint32_t> number);
  void payload_byte(std::uint8_t byte);
  void payload_run(std::span<const std::uint8_t> bytes);
  void finish_osc(Handler handler);
  void drop_osc();
  std::optional<std::uint32_t> osc_number() const;
  void handle(Handler handler, std::uint32_t number);
  void set_title(std::uint32_t number, std::string title);
  void record_notification(TerminalNotification notification);

  RecogniserState state_ = RecogniserState::ground;
  std::array<char, kMaxNumberDigits> digits_{};
  std::uint8_t digit_count_ = 0;
  /// The number of the OSC whose payload is being read.
  std::uint32_t payload_number_ = 0;
  std::string payload_;
  bool payload_overflow_ = false;

  bool capture_text_ = true;
  RecentTextRing ring_;
  Osc99Assembler osc99_;
  std::uint64_t bytes_since_prune_ = 0;
  std::string window_title_;
  std::optional<WorkingDirectoryChange> working_directory_;
  NotificationResults results_;
};

}  // namespace plax::notification
