#pragma once

// The parity check of a checkpoint: the grid against its parity model, by visible text and
// by the formatted state of a model rebuilt from the grid's own replay; and the fingerprints
// both sides and the checkpoint are named by.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "process/terminal/grid/terminal_grid.hpp"
#include "vt/screen_model.hpp"
#include "vt/siphash13.hpp"

namespace plax::terminal {

/// How the grid compares with its parity model.
enum class ParityKind : std::uint8_t {
  /// Visible text and formatted state agree.
  match = 0,
  /// One side shows the alternate screen, the other does not.
  active_screen_mismatch = 1,
  /// The visible text differs.
  visible_text_mismatch = 2,
  /// The visible text agrees, the formatted states differ.
  formatted_state_mismatch = 3,
};

/// The kind and two fingerprints: the parity model's side first, the grid's second.
struct ParityResult {
  ParityKind kind = ParityKind::match;
  std::string model_fingerprint;
  std::string grid_fingerprint;

  friend bool operator==(const ParityResult&, const ParityResult&) = default;
};

/// A hash value as 16 lowercase hexadecimal digits.
std::string fingerprint_text(std::uint64_t hash);

/// Adds a byte string to a fingerprint: its length (8 bytes, little-endian), then its bytes.
void hash_byte_string(vt::SipHasher13& hasher, std::string_view bytes);

/// The fingerprint of a byte string (SipHash-1-3, zero key).
std::string byte_string_fingerprint(std::string_view bytes);
/// The fingerprint of a text: its bytes followed by 0xFF.
std::string text_fingerprint(std::string_view text);

/// The escape sequences that rebuild what the model shows: its visible screen, cursor, pen
/// and modes, preceded by ESC [ ? 1049 h while the alternate screen is shown.
std::string formatted_model_state(const vt::ScreenModel& model);

/// Text split at LF (invalid UTF-8 replaced), trailing empty lines dropped, joined with LF.
std::string normalised_text_lines(std::string_view text);

/// The text of the model's visible rows, joined with LF and normalised.
std::string model_visible_text(const vt::ScreenModel& model);
/// The text of the grid's active screen rows in display order, joined with LF and normalised.
std::string grid_visible_text(const TerminalGrid& grid);

/// Compares the grid with its parity model (see ParityKind).
ParityResult check_terminal_parity(const vt::ScreenModel& parity_model, const TerminalGrid& grid);

}  // namespace plax::terminal
