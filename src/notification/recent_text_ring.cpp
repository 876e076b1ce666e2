#include "notification/recent_text_ring.hpp"

#include <limits>

namespace plax::notification {

namespace {

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void RecentTextRing::append(std::string_view text) {
  appended_ = text.size() > std::numeric_limits<std::uint64_t>::max() - appended_
                  ? std::numeric_limits<std::uint64_t>::max()
                  : appended_ + text.size();
  if (text.size() >= kCapacity) {
    buffer_.assign(text.substr(text.size() - kCapacity));
    return;
  }
  // The buffer may run up to twice the capacity so that dropping old text is one move per
  // kCapacity bytes appended, not one per append.
  if (buffer_.size() + text.size() > 2 * kCapacity) {
    buffer_.erase(0, buffer_.size() - (kCapacity - text.size()));
  }
  buffer_.append(text);
}

std::string_view RecentTextRing::text() const noexcept {
  std::string_view view(buffer_);
  if (view.size() > kCapacity) view.remove_prefix(view.size() - kCapacity);
  if (appended_ == view.size()) return view;
  // Older text was dropped, maybe in the middle of a character, which would read as garbage;
  // a UTF-8 character has at most three continuation bytes.
  for (int i = 0; i < 3 && !view.empty() && is_continuation(view.front()); ++i) {
    view.remove_prefix(1);
  }
  return view;
}

void RecentTextRing::clear() noexcept {
  buffer_.clear();
  appended_ = 0;
}

}  // namespace plax::notification
