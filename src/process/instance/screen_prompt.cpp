#include "process/instance/screen_prompt.hpp"

#include <optional>
#include <vector>

#include "common/unicode_text.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax {
namespace {

constexpr std::string_view kSelectionMarker = "\xe2\x9d\xaf";  // ❯

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string flatten_white_space(std::string_view text) {
  std::string flat;
  bool in_word = false;
  for (size_t pos = 0; pos < text.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(text, pos);
    const std::string_view bytes = text.substr(pos, decoded.length);
    pos += decoded.length;
    if (text::is_white_space(decoded.code_point)) {
      in_word = false;
      continue;
    }
    if (!in_word && !flat.empty()) flat += ' ';
    flat += bytes;
    in_word = true;
  }
  return flat;
}

bool contains_all(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (text.find(needle) == std::string_view::npos) return false;
  }
  return true;
}

std::string_view strip_markers(std::string_view line) {
  while (line.starts_with(kSelectionMarker)) line.remove_prefix(kSelectionMarker.size());
  return text::trim_white_space(line);
}

/// The trimmed non-empty lines; with `strip`, leading selection markers removed as well.
std::vector<std::string_view> prompt_lines(std::string_view screen_text, bool strip) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split_lines(screen_text)) {
    std::string_view trimmed = text::trim_white_space(line);
    if (strip) trimmed = strip_markers(trimmed);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  return lines;
}

/// The number before the first ". " when it is decimal (optional "+", leading zeros).
std::optional<unsigned> menu_number(std::string_view line) {
  const size_t dot = line.find(". ");
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(0, dot);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 1000u);
  }
  return value;
}

bool is_bash_permission_prompt(const std::vector<std::string_view>& lines) {
  if (lines.size() < 4 || !lines.back().starts_with("Esc to cancel")) return false;
  const size_t last = lines.size() - 1;
  std::optional<size_t> question;
  for (size_t i = last; i-- > 0;) {
    if (lines[i] == "Do you want to proceed?") {
      question = i;
      break;
    }
  }
  if (!question) return false;
  bool bash_command = false;
  for (size_t i = 0; i < *question; ++i) bash_command = bash_command || lines[i] == "Bash command";
  if (!bash_command || *question + 1 >= last || lines[*question + 1] != "1. Yes") return false;
  for (size_t i = *question + 2; i < last; ++i) {
    const auto number = menu_number(lines[i]);
    if (number && *number >= 2 && *number <= 9 &&
        lines[i].substr(lines[i].find(". ") + 2) == "No") {
      return true;
    }
  }
  return false;
}

bool is_selection_prompt(std::string_view screen_text) {
  const std::vector<std::string_view> lines = prompt_lines(screen_text, false);
  if (lines.empty()) return false;
  const std::string_view last = lines.back();
  if (last.size() < 16 || !last.starts_with("Enter to confirm")) return false;
  size_t menu_lines = 0;
  bool marked = false;
  for (size_t i = lines.size() - 1; i-- > 0;) {
    const std::string_view option = strip_markers(lines[i]);
    const auto number = menu_number(option);
    const bool menu =
        (number && *number <= 255) || option.starts_with("No, ") || option.starts_with("Yes, ");
    if (!menu) break;
    ++menu_lines;
    marked = marked || lines[i].starts_with(kSelectionMarker);
  }
  return menu_lines >= 2 && marked;
}

}  // namespace

std::string visible_screen_text(terminal::TerminalGrid& grid) {
  std::vector<std::string> lines;
  for (const auto& row : terminal::screen_rows_snapshot(grid)) {
    lines.push_back(terminal::line_text_trimmed(row.runs));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

ScreenPrompt detect_screen_prompt(std::string_view screen_text) {
  const std::string flat = flatten_white_space(screen_text);
  if (contains_all(flat, {"Do you want to proceed?", "1. Yes", "Esc to cancel"})) {
    if (contains_all(flat,
                     {"Permission rule", "requires confirmation for this command.", "2. No"})) {
      return ScreenPrompt::Permission;
    }
    if (is_bash_permission_prompt(prompt_lines(screen_text, true))) return ScreenPrompt::Permission;
  }
  return is_selection_prompt(screen_text) ? ScreenPrompt::Selection : ScreenPrompt::None;
}

}  // namespace plax
