#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "process/terminal/edit/terminal_event.hpp"

namespace plax::terminal {

/// The OSC selectors the notification parser watches: the titles (0, 1, 2), the working
/// directory (7) and the notification forms (9, 99, 777).
constexpr bool is_watched_osc_selector(std::uint16_t selector) noexcept {
  switch (selector) {
    case 0:
    case 1:
    case 2:
    case 7:
    case 9:
    case 99:
    case 777:
      return true;
    default:
      return false;
  }
}

/// What the grid observation needs of the terminal notification parser (BEL,
/// notification, title and working-directory sequences, and the recent-text ring).
class NotificationParserPort {
 public:
  virtual ~NotificationParserPort() = default;
  /// Parses output bytes with the parser's own recogniser, as if read raw.
  virtual void parse_raw(std::span<const std::uint8_t> bytes) = 0;
  /// Adds printable text, exactly as output, to the recent-text ring.
  virtual void append_text_ring(std::string_view text) = 0;
  /// Takes one complete OSC of a watched selector and its payload.
  virtual void observe_notification_osc(std::uint16_t selector, std::string_view payload) = 0;
  /// The raw recogniser stands inside a sequence of its own.
  virtual bool is_inside_sequence() const = 0;
};

/// The grid observer that feeds the notification parser with what the direct path
/// already took apart, so that those bytes are not parsed a second time. One
/// observation covers one chunk; bytes nobody described are parsed raw.
class GridObservation final : public GridObserver {
 public:
  /// Below this average number of bytes per observation (after kRateWindow
  /// observations) parsing raw is cheaper than the bookkeeping.
  static constexpr std::uint64_t kMinAverageBytes = 12;
  static constexpr std::uint64_t kRateWindow = 64;

  GridObservation(NotificationParserPort& parser, std::span<const std::uint8_t> chunk,
                  bool timing = false) noexcept
      : chunk_(chunk), parser_(parser), timing_(timing) {}

  bool is_active() override { return !disabled_; }
  void observe_text(std::string_view bytes) override { observe(bytes, Kind::text, 0, {}); }
  void observe_raw(std::string_view bytes) override { observe(bytes, Kind::raw, 0, {}); }
  void observe_osc(std::string_view bytes, std::uint16_t selector,
                   std::string_view payload) override {
    observe(bytes, Kind::osc, selector, payload);
  }

  /// Parses the chunk raw from `seen` up to `offset` (nothing when offset <= seen).
  void parse_through(std::uint64_t offset);
  /// Parses whatever of the chunk was not observed; called once the chunk is fed.
  void finish() { parse_through(chunk_.size()); }

  std::chrono::nanoseconds observe_time() const noexcept { return observe_time_; }
  std::uint64_t structured_bytes() const noexcept { return structured_bytes_; }
  std::uint64_t seen() const noexcept { return seen_; }
  std::uint64_t observations() const noexcept { return observations_; }
  bool disabled() const noexcept { return disabled_; }

 private:
  enum class Kind : std::uint8_t { text, raw, osc };
  void observe(std::string_view bytes, Kind kind, std::uint16_t selector, std::string_view payload);

  std::chrono::nanoseconds observe_time_{0};
  std::uint64_t structured_bytes_ = 0;
  std::span<const std::uint8_t> chunk_;
  NotificationParserPort& parser_;
  std::uint64_t seen_ = 0;
  std::uint64_t observations_ = 0;
  bool disabled_ = false;
  bool timing_ = false;
};

}  // namespace plax::terminal
