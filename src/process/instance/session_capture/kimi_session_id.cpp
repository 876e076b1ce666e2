#include "process/instance/session_capture/kimi_session_id.hpp"

#include <array>
#include <optional>
#include <vector>

#include "common/unicode_text.hpp"

namespace plax {
namespace {

constexpr std::string_view kWelcome = "Welcome to Kimi Code!";
/// Block lines read after a welcome line, the welcome line counted.
constexpr std::size_t kWelcomeBlockLines = 16;

constexpr std::array<std::string_view, 28> kFrameCharacters = {
    "│", "┃", "║", "|", "╭", "╮", "╰", "╯", "┌", "┐", "└", "┘", "├", "┤",
    "┬", "┴", "┼", "╔", "╗", "╚", "╝", "╠", "╣", "╦", "╩", "╬", "─", "━"};
/// Only the vertical frame characters close a line.
constexpr std::array<std::string_view, 4> kClosingFrameCharacters = {"│", "┃", "║", "|"};

template <std::size_t N>
std::optional<std::size_t> leading_frame(std::string_view text,
                                         const std::array<std::string_view, N>& set) {
  for (std::string_view frame : set) {
    if (text.starts_with(frame)) return frame.size();
  }
  return std::nullopt;
}

template <std::size_t N>
std::optional<std::size_t> trailing_frame(std::string_view text,
                                          const std::array<std::string_view, N>& set) {
  for (std::string_view frame : set) {
    if (text.ends_with(frame)) return frame.size();
  }
  return std::nullopt;
}

/// Tokens split at ASCII white space; other characters belong to tokens.
bool is_separator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && text::is_white_space(byte);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_welcome_line(std::string_view line) { return line.ends_with(kWelcome); }

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyValue> split_key(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return KeyValue{text::trim_white_space(line.substr(0, colon)),
                  text::trim_white_space(line.substr(colon + 1))};
}

/// The finding of the block after the welcome line at `at`; nothing when it never completes.
std::optional<SessionIdFinding> read_welcome_block(std::span<const std::string> lines,
                                                   std::size_t at) {
  enum class Seen { Nothing, Directory, Model } seen = Seen::Nothing;
  SessionIdFinding block;
  const std::size_t end = std::min(at + kWelcomeBlockLines, lines.size());
  for (std::size_t i = at + 1; i < end; ++i) {
    if (is_welcome_line(lines[i])) return std::nullopt;
    const auto pair = split_key(lines[i]);
    if (!pair || pair->value.empty()) continue;
    switch (seen) {
      case Seen::Nothing:
        if (pair->key == "Directory") seen = Seen::Directory;
        break;
      case Seen::Directory:
        if (pair->key == "Session" && is_kimi_session_id(pair->value)) {
          block.merge(std::string(pair->value));
        } else if (pair->key == "Model" && block.kind != SessionIdFinding::Kind::Nothing) {
          seen = Seen::Model;
        }
        break;
      case Seen::Model:
        if (pair->key == "Version") return block;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

void SessionIdFinding::merge(const std::string& found) {
  switch (kind) {
    case Kind::Nothing:
      *this = of(found);
      return;
    case Kind::Id:
      if (id != found) *this = invalid();
      return;
    case Kind::Invalid:
      return;
  }
}

void SessionIdFinding::merge(const SessionIdFinding& other) {
  if (other.kind == Kind::Invalid) {
    *this = invalid();
  } else if (other.kind == Kind::Id) {
    merge(other.id);
  }
}

std::string strip_box_frame(std::string_view line) {
  std::string_view text = text::trim_white_space(line);
  while (auto size = leading_frame(text, kFrameCharacters)) text.remove_prefix(*size);
  text = text::trim_white_space_start(text);
  while (auto size = trailing_frame(text, kClosingFrameCharacters)) text.remove_suffix(*size);
  return std::string(text::trim_white_space_end(text));
}

bool is_kimi_session_id(std::string_view text) {
  constexpr std::string_view kPrefix = "session_";
  constexpr std::array<std::size_t, 5> kGroups = {8, 4, 4, 4, 12};
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  for (std::size_t g = 0; g < kGroups.size(); ++g) {
    if (g > 0) {
      if (text.empty() || text.front() != '-') return false;
      text.remove_prefix(1);
    }
    if (text.size() < kGroups[g]) return false;
    for (std::size_t i = 0; i < kGroups[g]; ++i) {
      if (!is_lower_hex(text[i])) return false;
    }
    text.remove_prefix(kGroups[g]);
  }
  return text.empty();
}

SessionIdFinding parse_kimi_welcome(std::span<const std::string> lines) {
  SessionIdFinding finding;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_welcome_line(lines[i])) continue;
    if (auto block = read_welcome_block(lines, i)) finding.merge(*block);
  }
  return finding;
}

SessionIdFinding kimi_resume_session_id(std::string_view command_line) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < command_line.size()) {
    while (pos < command_line.size() && is_separator(command_line[pos])) {
      ++pos;
    }
    const std::size_t start = pos;
    while (pos < command_line.size() && !is_separator(command_line[pos])) {
      ++pos;
    }
    if (pos > start) tokens.push_back(command_line.substr(start, pos - start));
  }
  SessionIdFinding finding;
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    const std::string_view flag = tokens[i + 1];
    const bool resumes = flag == "-S" || flag == "-r" || flag == "--resume" || flag == "--session";
    if (tokens[i] == "kimi" && resumes && is_kimi_session_id(tokens[i + 2])) {
      finding.merge(std::string(tokens[i + 2]));
    }
  }
  return finding;
}

}  // namespace plax
