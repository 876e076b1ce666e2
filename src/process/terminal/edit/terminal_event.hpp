#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace plax::terminal {

/// A question the program asked the terminal; answered by the host after the chunk.
struct TerminalEvent {
  enum class Kind : std::uint8_t {
    cursor_position_report = 0,
    primary_attributes_request = 1,
    secondary_attributes_request = 2,
    keyboard_flags_report = 3,
    mode_report = 4,
    color_scheme_report = 5,
    text_area_size_report = 6,
    color_query = 7,
    notification_query = 8,
    clipboard_write = 9,
    status_query = 10,
  };

  struct CursorPositionReport {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
  };
  struct PrimaryAttributesRequest {};
  struct SecondaryAttributesRequest {};
  struct KeyboardFlagsReport {
    std::uint16_t flags = 0;
  };
  struct ModeReport {
    std::uint16_t mode = 0;
    bool is_color_scheme_mode = false;
    /// 1 when the terminal's color_scheme_updates flag is on, 2 when off.
    std::uint8_t state = 0;
  };
  struct ColorSchemeReport {};
  struct TextAreaSizeReport {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
  };
  struct ColorQuery {
    std::uint8_t selector = 0;
    bool has_index = false;
    std::uint8_t index = 0;
    bool bell_terminated = false;
  };
  struct NotificationQuery {
    std::string id;
  };
  struct ClipboardWrite {
    std::string text;
  };
  struct StatusQuery {
    std::uint8_t terminator = 0;
  };

  /// Alternatives in Kind order, so payload.index() is the kind.
  std::variant<CursorPositionReport, PrimaryAttributesRequest, SecondaryAttributesRequest,
               KeyboardFlagsReport, ModeReport, ColorSchemeReport, TextAreaSizeReport, ColorQuery,
               NotificationQuery, ClipboardWrite, StatusQuery>
      payload;

  Kind kind() const noexcept { return static_cast<Kind>(payload.index()); }
};

/// Receives the terminal events of a run; takes ownership of each event.
class TerminalEventSink {
 public:
  virtual ~TerminalEventSink() = default;
  virtual void deliver_event(TerminalEvent event) = 0;
};

/// Told by the direct path which bytes of the chunk it consumed, in input order.
class GridObserver {
 public:
  virtual ~GridObserver() = default;
  virtual bool is_active() = 0;
  /// Printable text written into the grid.
  virtual void observe_text(std::string_view bytes) = 0;
  /// Consumed bytes that carry neither text nor an OSC of interest.
  virtual void observe_raw(std::string_view bytes) = 0;
  /// One complete OSC (selector 0, 1, 2, 7, 9, 99 or 777) and its payload.
  virtual void observe_osc(std::string_view bytes, std::uint16_t selector,
                           std::string_view payload) = 0;
};

}  // namespace plax::terminal
