#include "process/terminal/general/general_osc.hpp"

#include <algorithm>
#include "common/unicode_text.hpp"

#include "process/terminal/edit/cursor_run_print.hpp"
#include "process/terminal/edit/screen_ops.hpp"
#include "vt/base64.hpp"

namespace plax::terminal {

namespace {

constexpr std::size_t kMaxNotificationIdBytes = 64;

// OSC 8 ; params ; URI: the URI may itself hold ";", which the parser split off.
std::string hyperlink_uri(const vt::OscParams& p) {
  std::string uri;
  for (std::size_t i = 2; i < p.size(); ++i) {
    if (i > 2) uri.push_back(';');
    uri.append(p[i]);
  }
  return uri;
}

// A palette index: decimal 0..255, optionally after "+".
std::optional<std::uint8_t> palette_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

bool is_id_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x21 && b <= 0x7E && c != ';' && c != '\\';
}

// OSC 99 ; i=<id>:p=? ; — a program asking whether notifications of this id are supported.
std::optional<TerminalEvent> notification_query(std::string_view metadata) {
  if (!text::is_valid_utf8(metadata)) return std::nullopt;
  std::optional<std::string_view> id;
  bool query = false;
  std::size_t start = 0;
  while (start <= metadata.size()) {
    const std::size_t colon = std::min(metadata.find(':', start), metadata.size());
    const std::string_view item = metadata.substr(start, colon - start);
    start = colon + 1;
    if (item.size() < 2) return std::nullopt;
    if (item == "p=?") {
      if (query) return std::nullopt;
      query = true;
    } else if (item.starts_with("i=")) {
      const std::string_view value = item.substr(2);
      if (id || value.empty() || value.size() > kMaxNotificationIdBytes ||
          !std::all_of(value.begin(), value.end(), is_id_byte)) {
        return std::nullopt;
      }
      id = value;
    } else {
      return std::nullopt;
    }
  }
  if (!id || !query) return std::nullopt;
  return TerminalEvent{TerminalEvent::NotificationQuery{std::string(*id)}};
}

}  // namespace

std::optional<std::string> decode_clipboard_write(std::string_view selection,
                                                  std::string_view data) {
  // Only the clipboard itself is written (an empty selection means it); reads are never
  // answered, since that would hand the clipboard to whatever runs in the terminal.
  if (!selection.empty() && selection.find('c') == std::string_view::npos) return std::nullopt;
  if (data == "?" || data.size() >= kClipboardBase64Limit) return std::nullopt;
  vt::Base64Decoded decoded = vt::decode_base64(data, kClipboardTextLimit);
  if (!decoded) return std::nullopt;
  std::string text(decoded->begin(), decoded->end());
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<TerminalEvent> osc_query_event(const vt::OscParams& p, bool bell_terminated) {
  const std::string_view selector = p[0];
  if (selector == "52" && p.size() == 3) {
    if (auto text = decode_clipboard_write(p[1], p[2])) {
      return TerminalEvent{TerminalEvent::ClipboardWrite{std::move(*text)}};
    }
    return std::nullopt;
  }
  if (selector == "4" && p.size() == 3 && p[2] == "?") {
    if (auto index = palette_index(p[1])) {
      return TerminalEvent{TerminalEvent::ColorQuery{4, true, *index, bell_terminated}};
    }
    return std::nullopt;
  }
  if ((selector == "10" || selector == "11") && p.size() == 2 && p[1] == "?") {
    const std::uint8_t which = selector == "10" ? 10 : 11;
    return TerminalEvent{TerminalEvent::ColorQuery{which, false, 0, bell_terminated}};
  }
  if (selector == "99" && p.size() == 3 && p[2].empty()) return notification_query(p[1]);
  // Titles, the working directory and notifications belong to the notification parser.
  return std::nullopt;
}

void osc_dispatch(GridPerformer& performer, const vt::OscParams& params, bool bell_terminated) {
  flush_pending_text(performer);
  performer.statistics.add(FeedCounter::osc_sequences);
  if (params[0] == "8") {
    performer.statistics.add(FeedCounter::hyperlinks);
    set_pen_link(performer.grid, hyperlink_uri(params));
    return;
  }
  if (auto event = osc_query_event(params, bell_terminated)) performer.deliver(std::move(*event));
}

}  // namespace plax::terminal
