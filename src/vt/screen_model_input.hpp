#pragma once

// Input filter in front of the screen library. Program output reaches the VT100 screen model
// unchecked, and the library crashes on some of it: more than 16 numeric values in one CSI
// sequence, a double-width character (or a double-width line) on a screen one column wide, REP
// of a double-width character that no longer fits, and a combining mark it counts two columns
// wide written together with its character on a screen too narrow for the sum. The filter
// rewrites those cases so that the library sees what the terminal model's own parser acts on:
// at most kMaxCsiValues values, each saturated at kMaxCsiValue, and at most kMaxIntermediates
// intermediates; the model writes a widening mark on its own (see screen_library_widens_mark).
// Control strings (OSC, DCS, SOS, PM, APC) are left out: they change nothing the model is read
// for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vt/escape_parser.hpp"

namespace plax::vt {

/// Most numeric values the screen library accepts in one CSI sequence.
inline constexpr std::size_t kScreenLibraryMaxCsiValues = 16;

/// Width the screen library gives a code point (1 or 2; combining marks are not told apart).
int screen_library_width(char32_t code_point) noexcept;

/// Whether the screen library joins a code point to the character before it (its own table of
/// combining marks, older than ours).
bool screen_library_joins(char32_t code_point) noexcept;

/// Whether the screen library, like the terminal model, joins the code point to the character
/// before it exactly when the terminal model gives it no width of its own. Code points where
/// the two differ never reach the library.
bool screen_library_prints_like_terminal(char32_t code_point) noexcept;

/// A mark the library joins but counts two columns wide: written together with its character
/// it widens the cell (past the screen's edge on a narrow screen, where the library crashes).
/// Starting a write of its own, it joins the character just printed with that one's width.
bool screen_library_widens_mark(char32_t code_point) noexcept;

/// No character printed yet: REP repeats nothing.
inline constexpr char32_t kNoRepeatCharacter = 0xFFFFFFFF;

class ModelInputFilter {
 public:
  /// Appends to out what the screen library is to receive for byte. cols: screen width;
  /// repeat_character: what REP repeats (the last printed character) or kNoRepeatCharacter.
  void push(std::uint8_t byte, std::uint16_t cols, char32_t repeat_character, std::string& out);
  /// Nothing held back: bytes without ESC can go to the library unfiltered when the screen is
  /// at least two columns wide.
  bool idle() const noexcept { return state_ == State::ground && utf8_held_ == 0; }

 private:
  enum class State : std::uint8_t {
    ground,
    escape,
    escape_intermediate,
    csi,
    osc_string,
    control_string,  // DCS, SOS, PM, APC
  };

  void start_csi();
  void csi_byte(std::uint8_t byte, char32_t repeat_character, std::string& out);
  void push_value();
  void emit_csi(std::uint8_t final_byte, char32_t repeat_character, std::string& out) const;
  void emit_values(std::size_t first, std::size_t last, std::uint8_t final_byte,
                   std::string& out) const;
  void escape_byte(std::uint8_t byte, std::string& out);
  void ground_byte(std::uint8_t byte, std::uint16_t cols, std::string& out);
  void start_utf8(std::uint8_t lead);
  void finish_utf8(std::uint16_t cols, std::string& out);

  State state_ = State::ground;
  std::uint16_t cols_ = 80;

  // Intermediates of the escape sequence being read.
  std::array<std::uint8_t, kMaxIntermediates> esc_intermediates_{};
  std::size_t esc_intermediate_count_ = 0;

  // CSI sequence being read; -1 is a value left empty.
  std::array<std::int32_t, kMaxCsiValues> values_{};
  std::array<char, kMaxCsiValues> separators_{};  // before each value: ';' or ':'
  std::size_t value_count_ = 0;
  std::uint32_t current_ = 0;
  bool current_started_ = false;
  bool params_seen_ = false;
  char next_separator_ = ';';
  std::uint8_t marker_ = 0;
  std::array<std::uint8_t, kMaxIntermediates> intermediates_{};
  std::size_t intermediate_count_ = 0;
  bool any_byte_ = false;
  bool in_intermediates_ = false;
  bool ignore_ = false;

  // UTF-8 character held on a one-column screen until it is known whether it is wide.
  std::array<std::uint8_t, 4> utf8_{};
  std::uint8_t utf8_held_ = 0;
  std::uint8_t utf8_needed_ = 0;
  // The range the next byte of the held character must fall in (narrower after some leads).
  std::uint8_t utf8_lower_ = 0x80;
  std::uint8_t utf8_upper_ = 0xBF;
};

}  // namespace plax::vt
