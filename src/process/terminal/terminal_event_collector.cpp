#include "process/terminal/terminal_event_collector.hpp"

#include <utility>

namespace plax::terminal {

namespace {

// Only the colours that have a fixed answer are worth answering: the sixteen base palette
// entries and the default foreground and background.
bool answerable_color_query(const TerminalEvent::ColorQuery& q) {
  if (q.selector == 4) return q.has_index && q.index <= 15;
  return (q.selector == 10 || q.selector == 11) && !q.has_index;
}

}  // namespace

void TerminalEventCollector::deliver_event(TerminalEvent event) {
  if (auto* clipboard = std::get_if<TerminalEvent::ClipboardWrite>(&event.payload)) {
    if (clipboard_writes_.size() >= kMaxClipboardWrites) {
      clipboard_overflowed_ = true;
      return;
    }
    clipboard_writes_.push_back(std::move(clipboard->text));
    return;
  }
  if (const auto* query = std::get_if<TerminalEvent::ColorQuery>(&event.payload)) {
    if (!answerable_color_query(*query)) return;
  }
  if (entries_.size() + primary_requests_ >= kMaxCollected) {
    overflowed_ = true;
    return;
  }
  if (event.kind() == TerminalEvent::Kind::primary_attributes_request) {
    ++primary_requests_;
    return;
  }
  entries_.push_back(Entry{std::move(event), dark_color_scheme_});
}

std::vector<TerminalEventCollector::Entry> TerminalEventCollector::take_entries() noexcept {
  primary_requests_ = 0;
  overflowed_ = false;
  return std::exchange(entries_, {});
}

std::vector<std::string> TerminalEventCollector::take_clipboard_writes() noexcept {
  clipboard_overflowed_ = false;
  return std::exchange(clipboard_writes_, {});
}

void TerminalEventCollector::clear() noexcept {
  entries_.clear();
  clipboard_writes_.clear();
  primary_requests_ = 0;
  overflowed_ = false;
  clipboard_overflowed_ = false;
}

}  // namespace plax::terminal
