#include "notification/notification_handlers.hpp"

#include <cstddef>
#include <string>

#include "common/unicode_text.hpp"
#include "notification/osc_text.hpp"

namespace plax::notification {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_numbered_subcommand(std::string_view payload) noexcept {
  std::size_t digits = 0;
  while (digits < payload.size() && is_digit(payload[digits])) ++digits;
  if (digits == 0 || digits > 2) return false;
  return digits == payload.size() || payload[digits] == ';';
}

}  // namespace

TitleChange parse_title(std::uint16_t selector, std::string_view payload, bool truncated) {
  TitleChange change;
  change.target = selector == 1   ? TitleTarget::icon
                  : selector == 2 ? TitleTarget::window
                                  : TitleTarget::icon_and_window;
  change.title = clean_osc_text(payload, truncated);
  change.truncated = truncated;
  return change;
}

std::optional<std::string> percent_decode_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char byte = static_cast<char>(hi * 16 + lo);
    // A NUL cannot be part of a path and would cut it short wherever it is passed on.
    if (byte == '\0') return std::nullopt;
    out.push_back(byte);
    i += 2;
  }
  return out;
}

WorkingDirectoryChange parse_working_directory(std::string_view payload, bool truncated) {
  WorkingDirectoryChange change;
  change.uri = clean_osc_text(payload, truncated);
  change.truncated = truncated;
  // A cut path names some other directory.
  if (truncated) return change;

  constexpr std::string_view kScheme = "file://";
  const std::string_view uri = change.uri;
  if (uri.size() >= kScheme.size() &&
      text::equals_ignore_ascii_case(uri.substr(0, kScheme.size()), kScheme)) {
    const std::string_view rest = uri.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return change;
    change.host = std::string(rest.substr(0, slash));
    change.path = percent_decode_path(rest.substr(slash));
  } else if (!uri.empty() && uri.front() == '/') {
    change.path = std::string(uri);
  }
  return change;
}

std::optional<TerminalNotification> parse_body_notification(std::string_view payload,
                                                            bool truncated) {
  if (is_numbered_subcommand(payload)) return std::nullopt;
  TerminalNotification n;
  n.selector = 9;
  n.body = clean_osc_text(payload, truncated);
  n.truncated = truncated;
  if (n.body.empty()) return std::nullopt;
  return n;
}

std::optional<TerminalNotification> parse_titled_notification(std::string_view payload,
                                                              bool truncated) {
  constexpr std::string_view kNotify = "notify";
  if (!payload.starts_with(kNotify)) return std::nullopt;
  std::string_view rest = payload.substr(kNotify.size());
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  if (!rest.empty()) rest.remove_prefix(1);

  TerminalNotification n;
  n.selector = 777;
  n.truncated = truncated;
  const std::size_t split = rest.find(';');
  if (split == std::string_view::npos) {
    n.title = clean_osc_text(rest, truncated);
  } else {
    n.title = clean_osc_text(rest.substr(0, split));
    n.body = clean_osc_text(rest.substr(split + 1), truncated);
  }
  if (n.title.empty() && n.body.empty()) return std::nullopt;
  return n;
}

}  // namespace plax::notification
