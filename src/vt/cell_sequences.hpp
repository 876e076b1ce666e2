#pragma once

// Escape sequences for one cell of the screen model: its style, and printing it again where it
// stands. Used by the state writer and by the model itself, which needs no more of the writer.

#include <string>

#include "vt/model_cell.hpp"
#include "vt/screen_modes.hpp"

namespace plax::vt {

/// Appends the sequence that sets (on) or resets a private mode (DECSET, DECRST).
void set_private_mode(std::string& out, int mode, bool on);

/// SGR sequence that sets exactly this style, starting from a reset.
std::string style_sgr(const ModelStyle& style);

/// Sequences that make a wrap pending again with the cursor where it stands, on `cell`, the
/// character that ends at the right margin: the library keeps no other way to set it than
/// printing that character again. `modes` are put back after it, and then the pen.
std::string pending_wrap_again(const ModelCell& cell, const ScreenModes& modes,
                               const ModelStyle& pen);

/// Sequences that print `cell` again where the cursor stands, with autowrap as `modes` has it
/// (at the right margin a wrap becomes pending exactly when autowrap is on); `modes` and then
/// the pen are put back after it.
std::string cell_again(const ModelCell& cell, const ScreenModes& modes, const ModelStyle& pen);

}  // namespace plax::vt
