#include "project_config/yml_name_entry.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <vector>

#include "common/unicode_text.hpp"
#include "project_config/plax_config.hpp"

namespace plax {
namespace {

constexpr std::string_view kQuotedKey =
    "Cannot rename: plax.yml's name key is quoted. Write it as a plain `name:` key, or edit the "
    "name in plax.yml directly.";
constexpr std::string_view kMultiLine =
    "Cannot rename: plax.yml's name spans multiple lines. Make it a single-line value, or edit "
    "the name in plax.yml directly.";

// One line of the text: its content without the line break, and the break itself.
struct Line {
  std::string_view body;
  std::string_view ending;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    size_t body_end = feed;
    if (body_end > start && text[body_end - 1] == '\r') --body_end;
    lines.push_back(
        {text.substr(start, body_end - start), text.substr(body_end, feed + 1 - body_end)});
    start = feed + 1;
  }
  return lines;
}

bool starts_with_key(std::string_view body, std::string_view key) {
  if (!body.starts_with(key)) return false;
  const std::string_view rest = body.substr(key.size());
  if (rest.empty()) return false;
  // The key may be followed by blanks before its colon.
  const size_t colon = rest.find_first_not_of(" \t");
  return colon != std::string_view::npos && rest[colon] == ':' &&
         (colon + 1 == rest.size() || rest[colon + 1] == ' ' || rest[colon + 1] == '\t');
}

bool is_continuation(std::string_view body) {
  // An indented non-blank line, or a comment-free blank, continues the entry above it.
  return !body.empty() && (body.front() == ' ' || body.front() == '\t') &&
         body.find_first_not_of(" \t") != std::string_view::npos;
}

std::string first_invalid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(text, pos);
    if (!decoded.valid) return fmt::format("invalid byte sequence at offset {}", pos);
    pos += decoded.length;
  }
  return "invalid byte sequence";
}

// A single-line YAML scalar that reads back as `value`.
std::string scalar_text(const std::string& value) {
  YAML::Emitter emitter;
  emitter << YAML::DoubleQuoted << value;
  return emitter.c_str();
}

}  // namespace

std::expected<std::string, std::string> rewrite_yml_name_entry(
    std::string_view text, const std::optional<std::string>& display_name) {
  if (!text::is_valid_utf8(text)) {
    return std::unexpected(fmt::format("plax.yml is not UTF-8: {}", first_invalid_utf8(text)));
  }

  const std::vector<Line> lines = split_lines(text);
  std::optional<size_t> name_line;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view body = lines[i].body;
    if (starts_with_key(body, "\"name\"") || starts_with_key(body, "'name'")) {
      return std::unexpected(std::string(kQuotedKey));
    }
    if (!starts_with_key(body, "name")) continue;
    if (name_line) return std::unexpected("plax.yml has multiple top-level name entries");
    name_line = i;
  }

  auto before = parse_project_yml(text);
  if (!before) {
    return std::unexpected(
        fmt::format("Cannot preserve plax.yml while renaming: {}", before.error()));
  }

  std::string out;
  out.reserve(text.size() + 64);
  const std::string entry = display_name ? "name: " + scalar_text(*display_name) : std::string{};
  if (name_line) {
    const std::string_view body = lines[*name_line].body;
    const std::string_view value =
        body.substr(body.find(':') + 1).substr(0, std::string_view::npos);
    const size_t first = value.find_first_not_of(" \t");
    const bool empty_value = first == std::string_view::npos || value[first] == '#';
    const bool block_scalar = !empty_value && (value[first] == '|' || value[first] == '>');
    const bool continued =
        *name_line + 1 < lines.size() && is_continuation(lines[*name_line + 1].body);
    if (block_scalar || continued) return std::unexpected(std::string(kMultiLine));
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i == *name_line) {
        if (!display_name) continue;
        out += entry;
      } else {
        out += lines[i].body;
      }
      out += lines[i].ending;
    }
  } else if (display_name) {
    // The new entry goes after the leading comments (the header line) and document marker.
    size_t insert_at = 0;
    while (insert_at < lines.size() &&
           (lines[insert_at].body.starts_with('#') || lines[insert_at].body == "---")) {
      ++insert_at;
    }
    const std::string_view newline =
        !lines.empty() && !lines.front().ending.empty() ? lines.front().ending : "\n";
    for (size_t i = 0; i <= lines.size(); ++i) {
      if (i == insert_at) {
        out += entry;
        out += newline;
      }
      if (i == lines.size()) break;
      out += lines[i].body;
      // A last line without a break needs one once something follows it.
      out += lines[i].ending.empty() && i + 1 == insert_at ? newline : lines[i].ending;
    }
  } else {
    return std::string(text);
  }

  auto after = parse_project_yml(out);
  if (!after) {
    return std::unexpected(
        fmt::format("Cannot preserve plax.yml while renaming: {}", after.error()));
  }
  PlaxConfig expected = *before;
  expected.name = display_name;
  if (after->name != display_name || !(*after == expected)) {
    return std::unexpected("Cannot preserve plax.yml's name entry while renaming");
  }
  return out;
}

}  // namespace plax
