#pragma once

// VT100 screen model: a complete terminal emulation (over the libvterm screen layer) that serves
// as shadow screen, replay model and temporary model of a resize. It is fed the same bytes as
// the grid and can write its state back out as escape sequences.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vt/model_cell.hpp"
#include "vt/screen_modes.hpp"

namespace plax::vt {

/// Which screen a read is about.
enum class ModelScreen : std::uint8_t {
  active,
  /// The primary screen, also while the alternate one is shown (then as it stood when the
  /// alternate screen was entered, cut or padded by later resizes).
  primary,
};

class ScreenModel {
 public:
  /// A blank model; rows and cols are raised to at least 1. scrollback_lines: how many lines
  /// scrolled off the top of the primary screen are kept (the oldest are dropped).
  ScreenModel(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_lines);
  ~ScreenModel();
  ScreenModel(ScreenModel&&) noexcept;
  ScreenModel& operator=(ScreenModel&&) noexcept;
  ScreenModel(const ScreenModel&) = delete;
  ScreenModel& operator=(const ScreenModel&) = delete;

  void feed(std::span<const std::uint8_t> bytes);
  void feed(std::string_view bytes) {
    feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  /// Sets the size of both screens (each value raised to at least 1): rows are cut or added at
  /// the bottom and columns at the right, without rewrapping and without pushing rows into the
  /// scroll-back. The cursor is kept inside the new size.
  void resize(std::uint16_t rows, std::uint16_t cols);

  /// Size of the active screen (both screens always have the same size).
  std::uint16_t rows() const noexcept;
  std::uint16_t cols() const noexcept;
  bool alternate_screen_active() const noexcept;

  /// Contents with attributes, cursor, pen and modes as escape sequences that rebuild this
  /// state in a fresh model of the same size. Equal states give equal bytes. Written by the
  /// state writer (screen_state_writer.cpp).
  std::string formatted_state() const;

  ModelCell cell(std::uint16_t row, std::uint16_t col,
                 ModelScreen screen = ModelScreen::active) const;
  std::vector<ModelCell> row_cells(std::uint16_t row,
                                   ModelScreen screen = ModelScreen::active) const;
  /// The row as UTF-8: blank cells as spaces, trailing blanks removed.
  std::string row_text(std::uint16_t row, ModelScreen screen = ModelScreen::active) const;
  /// Cursor of the active screen; for ModelScreen::primary while the alternate screen is shown,
  /// the primary cursor as it stood at the switch.
  ModelCursor cursor(ModelScreen screen = ModelScreen::active) const;
  /// Current pen (attributes of the next printed character).
  ModelStyle pen() const;
  /// Bytes the screen library holds for this model (its screens, scroll buffers and what it
  /// keeps of the last character printed).
  std::size_t library_heap_bytes() const noexcept;
  const ScreenModes& modes() const noexcept;

  /// Lines scrolled off the primary screen, oldest first, trailing blank cells removed.
  std::size_t scrollback_size() const noexcept;
  const std::vector<ModelCell>& scrollback_line(std::size_t index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Text of cells as UTF-8: blank cells as spaces, spacer halves skipped, trailing spaces removed.
std::string cells_text(std::span<const ModelCell> cells);

}  // namespace plax::vt
