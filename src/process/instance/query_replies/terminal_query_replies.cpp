#include "process/instance/query_replies/terminal_query_replies.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace plax {
namespace {

using terminal::TerminalEvent;

struct SchemeColors {
  std::string_view foreground;
  std::string_view background;
  std::array<std::string_view, 16> palette;
};

constexpr SchemeColors kDarkColors{
    "c8c5c0",
    "18191b",
    {"3a3835", "f07178", "98c379", "e5c07b", "7aa2f7", "c792ea", "56b6c2", "abb2bf", "5c5955",
     "ff8b92", "b5e890", "ffcb6b", "82aaff", "d4bfff", "7fdbca", "d8d5cf"}};

constexpr SchemeColors kLightColors{
    "1c2024",
    "ffffff",
    {"1c2024", "c53030", "2f855a", "b7791f", "2563eb", "805ad5", "0891b2", "6b7280", "60646c",
     "e53e3e", "38a169", "d69e2e", "3b82f6", "9f7aea", "0ea5e9", "8b8d98"}};

constexpr std::string_view kSt = "\x1b\\";
constexpr std::string_view kBel = "\x07";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// "1e" becomes "1e1e": the 8-bit component widened to the 16 bits of an X11 colour.
std::string widened_component(std::string_view pair) {
  const int high = hex_digit(pair[0]);
  const int low = hex_digit(pair[1]);
  const unsigned value = high < 0 || low < 0 ? 0 : static_cast<unsigned>(high * 16 + low);
  return fmt::format("{:02x}{:02x}", value, value);
}

/// rrrr/gggg/bbbb of a six-digit colour.
std::string x11_color(std::string_view hex) {
  return fmt::format("{}/{}/{}", widened_component(hex.substr(0, 2)),
                     widened_component(hex.substr(2, 2)), widened_component(hex.substr(4, 2)));
}

/// The status a mode report gives when the terminal model left it open.
uint8_t fixed_mode_status(uint16_t mode) {
  switch (mode) {
    case 25:
      return 1;
    case 67:
    case 1005:
    case 1015:
      return 4;
    case 1000:
    case 1002:
    case 1003:
    case 1004:
    case 1006:
    case 1007:
    case 1016:
    case 2004:
    case 2026:
      return 2;
    default:
      return 0;
  }
}

uint32_t one_based(uint16_t position) {
  return position == std::numeric_limits<uint16_t>::max() ? position : position + 1U;
}

std::string color_reply(const TerminalEvent::ColorQuery& query, bool dark) {
  const SchemeColors& colors = dark ? kDarkColors : kLightColors;
  if (!query.has_index && (query.selector == 10 || query.selector == 11)) {
    const std::string color =
        x11_color(query.selector == 10 ? colors.foreground : colors.background);
    return query.bell_terminated ? format_osc_color_reply_bel(query.selector, color)
                                 : format_osc_color_reply_st(query.selector, color);
  }
  if (query.selector == 4 && query.has_index && query.index < colors.palette.size()) {
    return fmt::format("\x1b]4;{};rgb:{}{}", query.index, x11_color(colors.palette[query.index]),
                       query.bell_terminated ? kBel : kSt);
  }
  return {};
}

}  // namespace

std::string format_osc_color_reply_st(uint8_t code, std::string_view color) {
  return fmt::format("\x1b]{};rgb:{}{}", code, color, kSt);
}

std::string format_osc_color_reply_bel(uint8_t code, std::string_view color) {
  return fmt::format("\x1b]{};rgb:{}{}", code, color, kBel);
}

std::string encode_terminal_query_reply(const TerminalEvent& query, bool dark) {
  struct Visitor {
    bool dark;
    std::string operator()(const TerminalEvent::CursorPositionReport& q) const {
      return fmt::format("\x1b[{};{}R", one_based(q.row), one_based(q.column));
    }
    std::string operator()(const TerminalEvent::PrimaryAttributesRequest&) const {
      return std::string(kPrimaryAttributesReply);
    }
    std::string operator()(const TerminalEvent::SecondaryAttributesRequest&) const {
      return std::string(kSecondaryAttributesReply);
    }
    std::string operator()(const TerminalEvent::KeyboardFlagsReport& q) const {
      return fmt::format("\x1b[?{}u", q.flags);
    }
    std::string operator()(const TerminalEvent::ModeReport& q) const {
      const uint8_t status = q.is_color_scheme_mode ? q.state : fixed_mode_status(q.mode);
      return fmt::format("\x1b[?{};{}$y", q.mode, status);
    }
    std::string operator()(const TerminalEvent::ColorSchemeReport&) const {
      return dark ? "\x1b[?997;1n" : "\x1b[?997;2n";
    }
    std::string operator()(const TerminalEvent::TextAreaSizeReport& q) const {
      // Cells are 8 pixels wide and 16 high.
      return fmt::format("\x1b[4;{};{}t", static_cast<uint32_t>(q.rows) * 16U,
                         static_cast<uint32_t>(q.cols) * 8U);
    }
    std::string operator()(const TerminalEvent::ColorQuery& q) const {
      return color_reply(q, dark);
    }
    std::string operator()(const TerminalEvent::NotificationQuery& q) const {
      return fmt::format("\x1b]99;i={}:p=?;o=always:p=title,body{}", q.id, kSt);
    }
    std::string operator()(const TerminalEvent::ClipboardWrite&) const { return {}; }
    std::string operator()(const TerminalEvent::StatusQuery& q) const {
      // The model marks a BEL-ended probe with 1.
      return fmt::format("\x1b]7501;?{}", q.terminator == 1 ? kBel : kSt);
    }
  };
  return std::visit(Visitor{dark}, query.payload);
}

std::string encode_terminal_query_replies(const terminal::TerminalEventCollector& sink) {
  std::string replies;
  for (const auto& entry : sink.entries()) {
    replies += encode_terminal_query_reply(entry.event, entry.dark_color_scheme);
  }
  for (uint32_t i = 0; i < sink.primary_attributes_requests(); ++i) {
    replies += kPrimaryAttributesReply;
  }
  return replies;
}

terminal::TerminalEventCollector collect_terminal_queries(std::vector<TerminalEvent> events,
                                                          bool dark) {
  terminal::TerminalEventCollector sink(dark);
  for (TerminalEvent& event : events) sink.deliver_event(std::move(event));
  return sink;
}

void answer_terminal_queries(PtyWriter& writer, const terminal::TerminalEventCollector& sink) {
  if (sink.overflowed()) {
    writer.record_suppressed_protocol_reply(PtySuppressedReplyCause::CollectorOverflow);
  }
  std::string replies = encode_terminal_query_replies(sink);
  if (!replies.empty()) (void)writer.enqueue_protocol_message(std::move(replies));
}

}  // namespace plax
