#include "process/instance/output_batch_hint.hpp"

#include <algorithm>
#include <array>

#include "process/instance/output_runtime.hpp"

namespace plax::terminal {

namespace {

constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kCancel = 0x18;
constexpr std::uint8_t kSubstitute = 0x1A;
constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kDelete = 0x7F;

constexpr bool is_abort(std::uint8_t b) noexcept { return b == kCancel || b == kSubstitute; }
constexpr bool is_intermediate(std::uint8_t b) noexcept { return b >= 0x20 && b <= 0x2F; }
// Controls that a sequence carries along without ending (CAN, SUB and ESC end it).
constexpr bool is_passed_control(std::uint8_t b) noexcept { return b < 0x20 || b == kDelete; }

// The bytes that can end the plain state: everything else only appends.
constexpr std::array<bool, 256> kPlainStops = [] {
  std::array<bool, 256> table{};
  table[kCarriageReturn] = true;
  table[kBackspace] = true;
  table[kEscape] = true;
  return table;
}();

bool is_screen_mode_parameter(std::uint32_t value) noexcept {
  switch (value) {
    case 3:
    case 5:
    case 6:
    case 47:
    case 1047:
    case 1048:
    case 1049:
      return true;
    default:
      return false;
  }
}

void end_parameter(OutputBatchHint& h) noexcept {
  if (h.parameter_has_digits && !h.parameter_overflow && is_screen_mode_parameter(h.parameter)) {
    h.screen_mode_seen = true;
  }
  h.parameter = 0;
  h.parameter_has_digits = false;
  h.parameter_overflow = false;
}

void enter_escape(OutputBatchHint& h) noexcept {
  h.state = BatchHintState::escape;
  h.string_kind_or_intermediate_seen = 0;
}

void enter_string(OutputBatchHint& h, bool osc) noexcept {
  h.state = BatchHintState::string;
  h.string_kind_or_intermediate_seen = osc ? 0 : 1;
  h.intermediate_or_escape_seen = 0;
}

void enter_csi(OutputBatchHint& h) noexcept {
  h.state = BatchHintState::csi_parameters;
  h.parameter = 0;
  h.private_marker_seen = false;
  h.private_marker = 0;
  h.intermediate_seen = false;
  h.intermediate = 0;
  h.parameter_has_digits = false;
  h.parameter_overflow = false;
  h.separator_seen = false;
  h.screen_mode_seen = false;
  h.second_intermediate_seen = false;
}

void step_escape(OutputBatchHint& h, std::uint8_t b) noexcept {
  if (is_abort(b)) {
    h.state = BatchHintState::plain;
  } else if (b == kEscape) {
    enter_escape(h);
  } else if (h.string_kind_or_intermediate_seen == 0 &&
             (b == 'P' || b == 'X' || b == '^' || b == '_')) {
    enter_string(h, false);
  } else if (h.string_kind_or_intermediate_seen == 0 && b == '[') {
    enter_csi(h);
  } else if (h.string_kind_or_intermediate_seen == 0 && b == ']') {
    enter_string(h, true);
  } else if (is_intermediate(b)) {
    if (h.string_kind_or_intermediate_seen == 0) h.intermediate_or_escape_seen = b;
    h.string_kind_or_intermediate_seen = 1;
  } else if (b >= 0x30 && b <= 0x7E) {
    bool rewrites = false;
    if (h.string_kind_or_intermediate_seen != 0) {
      // DECALN fills the screen with E.
      rewrites = h.intermediate_or_escape_seen == '#' && b == '8';
    } else {
      // DECRC, IND, NEL, RI and RIS move the cursor or reset the screen.
      rewrites = b == '8' || b == 'D' || b == 'E' || b == 'M' || b == 'c';
    }
    h.state = rewrites ? BatchHintState::stop : BatchHintState::plain;
  } else if (b >= 0x80) {
    h.state = BatchHintState::plain;
  }
}

void step_csi(OutputBatchHint& h, std::uint8_t b) noexcept {
  const bool parameters = h.state == BatchHintState::csi_parameters;
  if (is_abort(b)) {
    h.state = BatchHintState::plain;
  } else if (b == kEscape) {
    enter_escape(h);
  } else if (b >= '0' && b <= '9') {
    if (!parameters) {
      h.state = BatchHintState::plain;
      return;
    }
    const std::uint64_t next = std::uint64_t{h.parameter} * 10 + (b - '0');
    if (next > UINT32_MAX) {
      h.parameter_overflow = true;
    } else {
      h.parameter = static_cast<std::uint32_t>(next);
    }
    h.parameter_has_digits = true;
  } else if (b == ';' || b == ':') {
    if (!parameters) {
      h.state = BatchHintState::plain;
      return;
    }
    end_parameter(h);
    h.separator_seen = true;
  } else if (b >= 0x3C && b <= 0x3F) {
    if (!parameters) {
      h.state = BatchHintState::plain;
      return;
    }
    if (!h.private_marker_seen && !h.parameter_has_digits && !h.separator_seen) {
      h.private_marker_seen = true;
      h.private_marker = b;
    }
  } else if (is_intermediate(b)) {
    h.state = BatchHintState::csi_intermediate;
    if (h.intermediate_seen) {
      h.second_intermediate_seen = true;
    } else {
      h.intermediate_seen = true;
      h.intermediate = b;
    }
  } else if (b >= 0x40 && b <= 0x7E) {
    end_parameter(h);
    const CsiSummary summary{h.private_marker_seen, h.private_marker,           h.intermediate_seen,
                             h.intermediate,        h.second_intermediate_seen, h.screen_mode_seen};
    h.state = is_screen_editing_csi(summary, b) ? BatchHintState::stop : BatchHintState::plain;
  } else if (b >= 0x80) {
    h.state = BatchHintState::plain;
  }
}

void step_string(OutputBatchHint& h, std::uint8_t b) noexcept {
  const bool after_escape = h.intermediate_or_escape_seen != 0;
  h.intermediate_or_escape_seen = 0;
  if (is_abort(b)) {
    h.state = BatchHintState::plain;
  } else if (b == kBell && h.string_kind_or_intermediate_seen == 0) {
    h.state = BatchHintState::plain;
  } else if (b == '\\' && after_escape) {
    h.state = BatchHintState::plain;
  } else if (b == kEscape) {
    h.intermediate_or_escape_seen = 1;
  }
}

}  // namespace

void output_batch_hint(OutputBatchHint& hint, std::span<const std::uint8_t> chunk) noexcept {
  std::size_t i = 0;
  const std::size_t n = chunk.size();
  while (i < n && hint.state != BatchHintState::stop) {
    if (hint.state == BatchHintState::plain) {
      const auto* found = std::find_if(chunk.data() + i, chunk.data() + n,
                                       [](std::uint8_t b) { return kPlainStops[b]; });
      i = static_cast<std::size_t>(found - chunk.data());
      if (i == n) return;
    }
    const std::uint8_t b = chunk[i++];
    switch (hint.state) {
      case BatchHintState::plain:
        if (b == kCarriageReturn) {
          hint.state = BatchHintState::after_carriage_return;
        } else if (b == kEscape) {
          enter_escape(hint);
        } else {
          hint.state = BatchHintState::stop;
        }
        break;
      case BatchHintState::after_carriage_return:
        // A carriage return is harmless only as the first half of CR LF.
        hint.state = b == kLineFeed ? BatchHintState::plain : BatchHintState::stop;
        break;
      case BatchHintState::escape:
        if (!is_passed_control(b) || is_abort(b) || b == kEscape) step_escape(hint, b);
        break;
      case BatchHintState::csi_parameters:
      case BatchHintState::csi_intermediate:
        if (!is_passed_control(b) || is_abort(b) || b == kEscape) step_csi(hint, b);
        break;
      case BatchHintState::string:
        step_string(hint, b);
        break;
      case BatchHintState::stop:
        break;
    }
  }
}

}  // namespace plax::terminal
