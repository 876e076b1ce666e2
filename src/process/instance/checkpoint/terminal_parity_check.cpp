#include "process/instance/checkpoint/terminal_parity_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "common/unicode_text.hpp"
#include "process/instance/output_screen_replay.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax::terminal {

namespace {

constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
/// What the model's state writer starts every state with.
constexpr std::string_view kFreshScreen = "\x1b[0m\x1b[H\x1b[2J";

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

std::string fingerprint_text(std::uint64_t hash) { return fmt::format("{:016x}", hash); }

void hash_byte_string(vt::SipHasher13& hasher, std::string_view bytes) {
  hasher.write_u64_le(bytes.size());
  hasher.write(bytes);
}

std::string byte_string_fingerprint(std::string_view bytes) {
  vt::SipHasher13 hasher;
  hash_byte_string(hasher, bytes);
  return fingerprint_text(hasher.finish());
}

std::string text_fingerprint(std::string_view text) {
  vt::SipHasher13 hasher;
  hasher.write(text);
  hasher.write_u8(0xFF);
  return fingerprint_text(hasher.finish());
}

std::string formatted_model_state(const vt::ScreenModel& model) {
  std::string state = model.formatted_state();
  if (!model.alternate_screen_active()) return state;
  // The model writes the primary screen behind the alternate one first; only what is shown
  // is compared, so the state starts over at the switch. Row text holds no control bytes,
  // so the first switch in the state is the one the writer put there.
  const std::size_t at = state.find(kEnterAlternateScreen);
  if (at == std::string::npos) return std::string(kEnterAlternateScreen) + state;
  return std::string(kEnterAlternateScreen) + std::string(kFreshScreen) +
         state.substr(at + kEnterAlternateScreen.size());
}

std::string normalised_text_lines(std::string_view text) {
  const std::string valid = text::utf8_lossy(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = valid.find('\n', start);
    lines.push_back(
        valid.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return join_lines(lines);
}

std::string model_visible_text(const vt::ScreenModel& model) {
  std::vector<std::string> lines;
  for (std::uint16_t r = 0; r < model.rows(); ++r) lines.push_back(model.row_text(r));
  return normalised_text_lines(join_lines(lines));
}

std::string grid_visible_text(const TerminalGrid& grid) {
  const ScreenGrid& screen = grid.active();
  std::vector<std::string> lines;
  for (std::uint16_t r = 0; r < screen.screen_rows; ++r) {
    const GridRow* row = screen.row_at(r);
    // Rows past the row list are left out; blank rows give empty lines.
    if (row == nullptr) continue;
    if (row->lazily_blank) {
      lines.emplace_back();
      continue;
    }
    const auto limit = static_cast<std::uint16_t>(std::min<std::size_t>(row->cells.size(), 0xFFFF));
    // The screen model does not tell a written space from a blank cell, so neither side does.
    std::string text = row_plain_text(row->cells, limit);
    text.erase(text.find_last_not_of(' ') + 1);
    lines.push_back(std::move(text));
  }
  return normalised_text_lines(join_lines(lines));
}

ParityResult check_terminal_parity(const vt::ScreenModel& parity_model, const TerminalGrid& grid) {
  std::string entry;
  write_active_screen_entry_replay(entry, grid);
  vt::ScreenModel fresh(std::max<std::uint16_t>(grid.rows, 1),
                        std::max<std::uint16_t>(grid.cols, 1), 0);
  fresh.feed(entry);
  const std::string grid_state = formatted_model_state(fresh);
  const std::string model_state = formatted_model_state(parity_model);

  if (parity_model.alternate_screen_active() != grid.alternate.has_value()) {
    return {ParityKind::active_screen_mismatch, byte_string_fingerprint(model_state),
            byte_string_fingerprint(grid_state)};
  }
  const std::string model_text = model_visible_text(parity_model);
  const std::string grid_text = grid_visible_text(grid);
  if (model_text != grid_text) {
    return {ParityKind::visible_text_mismatch, text_fingerprint(model_text),
            text_fingerprint(grid_text)};
  }
  return {model_state == grid_state ? ParityKind::match : ParityKind::formatted_state_mismatch,
          byte_string_fingerprint(model_state), byte_string_fingerprint(grid_state)};
}

}  // namespace plax::terminal
