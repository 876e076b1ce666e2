#pragma once

// Writes a screen model's state as escape sequences (ScreenModel::formatted_state).

#include <string>

#include "vt/screen_model.hpp"

namespace plax::vt {

/// Bytes that, fed to a fresh model of the same size, rebuild the model's screens (the primary
/// one too while the alternate one is shown), cursor, pen and modes. Not carried: the
/// scroll-back, tab stops, the saved cursor and a pending wrap at the right margin.
std::string write_screen_state(const ScreenModel& model);

}  // namespace plax::vt
