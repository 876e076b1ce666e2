#pragma once

// Writes a screen model's state as escape sequences (ScreenModel::formatted_state).

#include <string>

#include "vt/screen_model.hpp"

namespace plax::vt {

/// Bytes that, fed to a fresh model of the same size, rebuild the model's screens (the primary
/// one too while the alternate one is shown), cursor, pen and modes. Not carried: the
/// scroll-back, tab stops, the saved cursor and a pending wrap at the right margin.
std::string write_screen_state(const ScreenModel& model);

/// SGR sequence that sets exactly this style, starting from a reset.
std::string style_sgr(const ModelStyle& style);

/// Sequences that make a wrap pending again with the cursor where it stands, on the character
/// that ends at the right margin: the library keeps no other way to set it than printing that
/// character again. The pen is put back after it.
std::string pending_wrap_again(const ScreenModel& model, const ModelCursor& cursor);

}  // namespace plax::vt
