#include "notification/notification_handlers.hpp"

#include <utf8proc.h>

#include <array>
#include <cstddef>
#include <string>

#include "common/unicode_text.hpp"

namespace plax::notification {

namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

/// ASCII punctuation that is decoration in front of a title; path and prompt characters
/// stay.
bool is_decorative_punctuation(char32_t c) {
  if (c > 0x7F) return false;
  const auto ascii = static_cast<char>(c);
  constexpr std::string_view kKept = "#$()-./@[]_~";
  const bool punctuation = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  return punctuation && kKept.find(ascii) == std::string_view::npos;
}

bool is_variation_selector(char32_t c) { return c == 0xFE0E || c == 0xFE0F; }

/// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool is_shell_program(std::string_view title) {
  const std::size_t separator = title.find_last_of("\\/");
  const std::string name =
      text::ascii_lower(separator == std::string_view::npos ? title : title.substr(separator + 1));
  constexpr std::array<std::string_view, 8> kShells{"cmd.exe",     "wsl.exe",       "bash.exe",
                                                    "pwsh.exe",    "debian.exe",    "ubuntu.exe",
                                                    "wslhost.exe", "powershell.exe"};
  for (std::string_view shell : kShells) {
    if (name == shell) return true;
  }
  return false;
}

}  // namespace

bool has_alphabetic_text(std::string_view input) {
  for (std::size_t pos = 0; pos < input.size();) {
    const char32_t c = text::next_valid_utf8(input, pos);
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_NL:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool is_status_glyph(char32_t c) {
  switch (c) {
    case 0x00B7:
    case 0x2190:
    case 0x23F3:
    case 0x25B6:
    case 0x25C6:
    case 0x25C7:
    case 0x25CB:
    case 0x270B:
    case 0x2722:
    case 0x2726:
    case 0x2733:
    case 0x2736:
    case 0x273A:
    case 0x273B:
    case 0x273D:
      return true;
    default:
      return (c >= 0x25CF && c <= 0x25D3) || (c >= 0x2800 && c <= 0x28FF);
  }
}

std::string clean_title(std::string_view payload) {
  std::string cleaned;
  cleaned.reserve(payload.size());
  for (std::size_t pos = 0; pos < payload.size();) {
    const char32_t c = text::next_valid_utf8(payload, pos);
    if (!is_control(c)) text::append_utf8(cleaned, c);
  }
  std::string_view rest = cleaned;
  while (!rest.empty()) {
    std::size_t pos = 0;
    const char32_t c = text::next_valid_utf8(rest, pos);
    if (is_status_glyph(c)) {
      while (pos < rest.size()) {
        std::size_t next = pos;
        if (!is_variation_selector(text::next_valid_utf8(rest, next))) break;
        pos = next;
      }
    } else if (!text::is_white_space(c) && !is_decorative_punctuation(c)) {
      break;
    }
    rest.remove_prefix(pos);
  }
  rest = text::trim_white_space_end(rest);
  if (rest.empty() || is_shell_program(rest)) return {};
  return std::string(cut_at_boundary(rest, kMaxTitleBytes));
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
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<WorkingDirectoryChange> parse_working_directory(std::string_view payload) {
  constexpr std::string_view kScheme = "file://";
  const std::string_view uri = text::trim_white_space(payload);
  if (!uri.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = uri.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto path = percent_decode_path(rest.substr(slash));
  if (!path) return std::nullopt;
  return WorkingDirectoryChange{std::string(uri), std::string(rest.substr(0, slash)),
                                std::move(path), false};
}

std::optional<TerminalNotification> parse_body_notification(std::string_view payload) {
  if (!has_alphabetic_text(payload)) return std::nullopt;
  TerminalNotification n;
  n.selector = 9;
  n.body = std::string(payload);
  return n;
}

std::optional<TerminalNotification> parse_titled_notification(std::string_view payload) {
  const std::size_t first = payload.find(';');
  if (payload.substr(0, first) != "notify") return std::nullopt;
  TerminalNotification n;
  n.selector = 777;
  if (first == std::string_view::npos) {
    n.title = "Notification";
  } else {
    const std::string_view rest = payload.substr(first + 1);
    const std::size_t second = rest.find(';');
    n.title = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) n.body = std::string(rest.substr(second + 1));
  }
  if (!has_alphabetic_text(n.title) && !has_alphabetic_text(n.body)) return std::nullopt;
  return n;
}

}  // namespace plax::notification
