#pragma once

// Terminal-wide modes of a VT100 screen model that the screen library keeps to itself: they are
// followed here from the byte stream with our own escape-sequence parser, so that the model's
// formatted state can write them out again.

#include <cstdint>

#include "vt/escape_parser.hpp"

namespace plax::vt {

enum class MouseTracking : std::uint8_t { off, click, drag, motion };  // 1000, 1002, 1003
enum class MouseEncoding : std::uint8_t { normal, utf8, sgr, urxvt };  // -, 1005, 1006, 1015

/// Modes and settings the formatted state carries besides cells, cursor and pen.
struct ScreenModes {
  bool cursor_keys_application = false;  // DECCKM, ?1
  bool reverse_video = false;            // DECSCNM, ?5
  bool origin = false;                   // DECOM, ?6
  bool autowrap = true;                  // DECAWM, ?7
  bool insert = false;                   // IRM, 4
  bool newline = false;                  // LNM, 20
  bool keypad_application = false;       // ESC = / ESC >
  bool focus_reporting = false;          // ?1004
  bool bracketed_paste = false;          // ?2004
  MouseTracking mouse = MouseTracking::off;
  MouseEncoding mouse_encoding = MouseEncoding::normal;
  /// Scroll region, 0-based and inclusive; the whole screen when top is 0 and bottom rows - 1.
  std::uint16_t scroll_top = 0;
  std::uint16_t scroll_bottom = 0;
  /// Final bytes of the G0 and G1 designations ("B" ASCII, "0" DEC special graphics).
  std::uint8_t g0 = 'B';
  std::uint8_t g1 = 'B';
  bool shift_out = false;  // SO: G1 active

  bool operator==(const ScreenModes&) const = default;
};

/// Which alternate-screen switch a private mode sequence asked for.
enum class AlternateSwitch : std::uint8_t { none, enter, leave };

/// How the last dispatched item acts on a wrap pending at the right margin, as the screen
/// library handles it: some sequences keep the wrap pending, every other one cancels it.
enum class WrapEffect : std::uint8_t {
  none,      // nothing dispatched (inside a sequence or a character)
  printed,   // a character: printed_character()
  repeated,  // REP: the repeat character printed again
  keeps,     // leaves cursor and pending wrap alone
  moves,     // may move the cursor or cancel a pending wrap
};

/// A cursor save (DECSC, CSI s) or restore (DECRC, CSI u) among the last bytes dispatched.
enum class CursorMemory : std::uint8_t { none, save, restore };

/// Performer that follows ScreenModes through a byte stream.
class ScreenModeTracker final : public EscapePerformer {
 public:
  explicit ScreenModeTracker(std::uint16_t rows);

  const ScreenModes& modes() const noexcept { return modes_; }
  /// Keeps the scroll region inside a new screen height.
  void resize(std::uint16_t rows);
  /// Full reset (RIS).
  void reset();

  /// Set by the last csi_dispatch that switched screens with mode 47, 1047 or 1049, cleared by
  /// take_alternate_switch(). legacy_47: the switch used mode 47, which the screen library does
  /// not know and must be translated for.
  AlternateSwitch take_alternate_switch(bool& legacy_47) noexcept;

  /// Set by a full reset (RIS), cleared by take_full_reset().
  bool take_full_reset() noexcept {
    const bool result = full_reset_;
    full_reset_ = false;
    return result;
  }

  /// The last printed character that REP repeats (as the terminal model counts it), or
  /// 0xFFFFFFFF before any.
  char32_t repeat_character() const noexcept { return repeat_character_; }

  /// Effect of what the last bytes dispatched, reset to none by this call.
  WrapEffect take_wrap_effect() noexcept {
    const WrapEffect result = wrap_effect_;
    wrap_effect_ = WrapEffect::none;
    return result;
  }
  /// The cursor save or restore of the last bytes dispatched, reset to none by this call.
  CursorMemory take_cursor_memory() noexcept {
    const CursorMemory result = cursor_memory_;
    cursor_memory_ = CursorMemory::none;
    return result;
  }
  /// The character of the last WrapEffect::printed.
  char32_t printed_character() const noexcept { return printed_character_; }

  void print(char32_t code_point) override;
  void print_ascii(std::string_view run) override {
    if (run.empty()) return;
    repeat_character_ = static_cast<unsigned char>(run.back());
    printed_character_ = repeat_character_;
    wrap_effect_ = WrapEffect::printed;
  }
  void execute(std::uint8_t byte) override;
  void csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> intermediates,
                    bool overflow, std::uint8_t final_byte) override;
  void esc_dispatch(std::span<const std::uint8_t> intermediates, bool overflow,
                    std::uint8_t final_byte) override;
  void osc_dispatch(const OscParams&, bool) override {}

 private:
  void set_private_mode(std::uint16_t mode, bool on);
  void soft_reset();

  ScreenModes modes_;
  std::uint16_t rows_;
  AlternateSwitch alternate_switch_ = AlternateSwitch::none;
  bool alternate_legacy_ = false;
  bool full_reset_ = false;
  char32_t repeat_character_ = 0xFFFFFFFF;
  char32_t printed_character_ = 0;
  WrapEffect wrap_effect_ = WrapEffect::none;
  CursorMemory cursor_memory_ = CursorMemory::none;
};

}  // namespace plax::vt
