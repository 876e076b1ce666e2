#include "process/instance/output_runtime.hpp"

namespace plax::terminal {

bool is_screen_editing_csi(const CsiSummary& summary, std::uint8_t final_byte) noexcept {
  switch (final_byte) {
    case '@':
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'I':
    case 'J':
    case 'K':
    case 'L':
    case 'M':
    case 'P':
    case 'S':
    case 'T':
    case 'X':
    case 'Z':
    case '`':
    case 'a':
    case 'b':
    case 'd':
    case 'e':
    case 'f':
    case 'r':
      return true;
    case 'h':
    case 'l':
      return summary.private_marker_seen && summary.private_marker == '?' &&
             summary.screen_mode_param;
    case 'p':
      // DECSTR (CSI ! p) resets the screen state; other p forms only report or configure.
      return summary.intermediate_seen && summary.intermediate == '!' &&
             !summary.second_intermediate;
    case 'u':
      // CSI u restores the cursor; with a marker it is the keyboard protocol.
      return !summary.private_marker_seen;
    default:
      return false;
  }
}

}  // namespace plax::terminal
