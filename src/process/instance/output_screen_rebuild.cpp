#include "process/instance/output_screen_rebuild.hpp"

#include <algorithm>

namespace plax::terminal {

namespace {

constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kCancel = 0x18;
constexpr std::uint8_t kSubstitute = 0x1A;
constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint16_t kNewlineMode = 20;
constexpr std::uint16_t kReverseWrapMode = 45;

bool is_abort(std::uint8_t b) noexcept { return b == kCancel || b == kSubstitute; }

// The model keeps no wrapped flag per row; a row that wrapped has its last column written,
// so a row ending in a character is taken as wrapped. A row filled to the margin that then
// took CR LF counts too, which only reports a divergence that did not happen.
bool row_looks_wrapped(const vt::ScreenModel& model, std::uint16_t row) {
  const vt::ModelCell last = model.cell(row, static_cast<std::uint16_t>(model.cols() - 1));
  return last.char_count != 0 || last.wide_spacer();
}

void note_backspace(ScreenModelRebuild& r) {
  const vt::ModelCursor cursor = r.model.cursor();
  if (cursor.col == 0 && !cursor.pending_wrap && cursor.row > 0 &&
      row_looks_wrapped(r.model, static_cast<std::uint16_t>(cursor.row - 1))) {
    r.diverged = true;
  }
}

void start_sequence(ModelScanner& s) {
  s.state = ModelScanState::csi_parameters;
  s.parameter_count = 0;
  s.parameter = 0;
  s.has_digit = false;
  s.private_marker = false;
  s.ignore = false;
}

void store_parameter(ModelScanner& s) {
  if (s.parameter_count == s.parameters.size()) {
    s.ignore = true;
  } else {
    s.parameters[s.parameter_count++] = s.parameter;
  }
  s.parameter = 0;
  s.has_digit = false;
}

void finish_sequence(ScreenModelRebuild& r, std::uint8_t final_byte) {
  ModelScanner& s = r.scanner;
  store_parameter(s);
  s.state = ModelScanState::ground;
  if (s.ignore || (final_byte != 'h' && final_byte != 'l')) return;
  const bool on = final_byte == 'h';
  const std::uint16_t mode = s.private_marker ? kReverseWrapMode : kNewlineMode;
  const auto end = s.parameters.begin() + s.parameter_count;
  if (std::find(s.parameters.begin(), end, mode) == end) return;
  (s.private_marker ? r.reverse_wrap : r.newline_mode) = on;
}

// The byte after ESC, also after an ESC that ended or broke off a string.
void step_escape(ModelScanner& s, std::uint8_t b) {
  switch (b) {
    case '[':
      start_sequence(s);
      return;
    case ']':
      s.state = ModelScanState::osc;
      return;
    case 'P':
      s.state = ModelScanState::dcs;
      return;
    case 'X':
    case '^':
    case '_':
      s.state = ModelScanState::other_string;
      return;
    case kEscape:
      return;
    default:
      s.state =
          b >= 0x20 && b <= 0x2F ? ModelScanState::escape_intermediate : ModelScanState::ground;
  }
}

void step_sequence(ScreenModelRebuild& r, std::uint8_t b) {
  ModelScanner& s = r.scanner;
  if (b == kEscape) {
    s.state = ModelScanState::escape;
  } else if (is_abort(b)) {
    s.state = ModelScanState::ground;
  } else if (b >= '0' && b <= '9') {
    if (s.state == ModelScanState::csi_sub_parameter) return;
    s.parameter = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(std::uint32_t{s.parameter} * 10 + (b - '0'), 65535));
    s.has_digit = true;
  } else if (b == ':') {
    s.state = ModelScanState::csi_sub_parameter;
  } else if (b == ';') {
    store_parameter(s);
    s.state = ModelScanState::csi_parameters;
  } else if (b == '?' && s.parameter_count == 0 && !s.has_digit && !s.private_marker) {
    s.private_marker = true;
  } else if ((b >= 0x3C && b <= 0x3F) || (b >= 0x20 && b <= 0x2F)) {
    s.ignore = true;
  } else if (b >= 0x40 && b <= 0x7E) {
    finish_sequence(r, b);
  }
}

// A string's content is never interpreted; ESC \ ends it, and ESC with anything else but
// CAN, SUB, D or E starts a new sequence.
void step_string(ModelScanner& s, std::uint8_t b, ModelScanState escaped) {
  if (is_abort(b)) {
    s.state = ModelScanState::ground;
  } else if (b == kEscape) {
    s.state = escaped;
  } else if (b == kBell && s.state == ModelScanState::osc) {
    s.state = ModelScanState::ground;
  }
}

void step_string_escape(ModelScanner& s, std::uint8_t b, ModelScanState string) {
  if (b == '\\' || is_abort(b)) {
    s.state = ModelScanState::ground;
  } else if (b == 'D' || b == 'E') {
    s.state = string;
  } else {
    s.state = ModelScanState::escape;
    step_escape(s, b);
  }
}

void step(ScreenModelRebuild& r, std::uint8_t b) {
  ModelScanner& s = r.scanner;
  switch (s.state) {
    case ModelScanState::ground:
      if (b == kEscape) {
        s.state = ModelScanState::escape;
      } else if (b == kBackspace && r.reverse_wrap) {
        note_backspace(r);
      }
      return;
    case ModelScanState::escape:
      step_escape(s, b);
      return;
    case ModelScanState::escape_intermediate:
      if (b == kEscape) {
        s.state = ModelScanState::escape;
      } else if (b < 0x20 || b > 0x2F) {
        s.state = ModelScanState::ground;
      }
      return;
    case ModelScanState::csi_parameters:
    case ModelScanState::csi_sub_parameter:
      step_sequence(r, b);
      return;
    case ModelScanState::osc:
      step_string(s, b, ModelScanState::osc_escape);
      return;
    case ModelScanState::dcs:
      step_string(s, b, ModelScanState::dcs_escape);
      return;
    case ModelScanState::other_string:
      step_string(s, b, ModelScanState::other_string_escape);
      return;
    case ModelScanState::osc_escape:
      step_string_escape(s, b, ModelScanState::osc);
      return;
    case ModelScanState::dcs_escape:
      step_string_escape(s, b, ModelScanState::dcs);
      return;
    case ModelScanState::other_string_escape:
      step_string_escape(s, b, ModelScanState::other_string);
      return;
  }
}

}  // namespace

// The model itself obeys newline mode, IND and NEL, so nothing is added to the bytes: the
// scanner only follows the two modes and watches backspaces under reverse wraparound,
// which the model does not follow. Runs that cannot matter are fed in one piece.
void feed_screen_model_rebuild(ScreenModelRebuild& r, std::span<const std::uint8_t> bytes) {
  std::size_t fed = 0;
  std::size_t i = 0;
  const auto flush = [&](std::size_t to) {
    if (to > fed) r.model.feed(bytes.subspan(fed, to - fed));
    fed = to;
  };
  while (i < bytes.size()) {
    if (r.scanner.state == ModelScanState::ground) {
      const auto* begin = bytes.data() + i;
      const auto* end = bytes.data() + bytes.size();
      const auto* next =
          r.reverse_wrap
              ? std::find_if(begin, end,
                             [](std::uint8_t b) { return b == kEscape || b == kBackspace; })
              : std::find(begin, end, kEscape);
      i = static_cast<std::size_t>(next - bytes.data());
      if (i == bytes.size()) break;
      // A backspace is judged by where the model's cursor stands just before it.
      if (bytes[i] == kBackspace) flush(i);
    }
    step(r, bytes[i]);
    ++i;
  }
  flush(bytes.size());
}

ScreenModelRebuild rebuild_screen_model_from_bytes(std::uint16_t rows, std::uint16_t cols,
                                                   std::span<const std::uint8_t> bytes) {
  ScreenModelRebuild rebuild(std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(cols, 1));
  feed_screen_model_rebuild(rebuild, bytes);
  return rebuild;
}

}  // namespace plax::terminal
