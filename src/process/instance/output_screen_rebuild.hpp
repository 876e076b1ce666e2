#pragma once

// A fresh VT100 screen model rebuilt from a byte stream (a process's retained raw output,
// or a replay of its grid), with a small scanner beside it that follows the modes the
// model does not act on, so that a later feed can go on where the rebuild stopped.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vt/screen_model.hpp"

namespace plax::terminal {

/// Where the screen-model scanner stands between bytes.
enum class ModelScanState : std::uint8_t {
  ground,
  escape,
  escape_intermediate,
  csi_parameters,
  csi_sub_parameter,
  osc,
  osc_escape,
  dcs,
  dcs_escape,
  other_string,
  other_string_escape,
};

/// The scanner's state: the place in the stream and the control sequence being read.
struct ModelScanner {
  ModelScanState state = ModelScanState::ground;
  std::array<std::uint16_t, 8> parameters{};
  std::uint8_t parameter_count = 0;
  std::uint16_t parameter = 0;
  bool has_digit = false;
  bool private_marker = false;
  bool ignore = false;
};

/// A screen model rebuilt from bytes, with what the scanner followed through them.
struct ScreenModelRebuild {
  vt::ScreenModel model;
  ModelScanner scanner;
  /// ESC [ 20 h is in force.
  bool newline_mode = false;
  /// ESC [ ? 45 h is in force.
  bool reverse_wrap = false;
  /// A backspace at column 0 under reverse wraparound met a wrapped row above: a terminal
  /// would have moved to the end of that row, the model stayed where it was.
  bool diverged = false;

  ScreenModelRebuild(std::uint16_t rows, std::uint16_t cols) : model(rows, cols, 0) {}
};

/// A new model of max(rows, 1) x max(cols, 1) without scroll-back, fed the bytes.
ScreenModelRebuild rebuild_screen_model_from_bytes(std::uint16_t rows, std::uint16_t cols,
                                                   std::span<const std::uint8_t> bytes);
inline ScreenModelRebuild rebuild_screen_model_from_bytes(std::uint16_t rows, std::uint16_t cols,
                                                          std::string_view bytes) {
  return rebuild_screen_model_from_bytes(
      rows, cols, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

/// Feeds more bytes into a rebuilt model, scanning them from where the last feed stopped.
void feed_screen_model_rebuild(ScreenModelRebuild& rebuild, std::span<const std::uint8_t> bytes);

}  // namespace plax::terminal
