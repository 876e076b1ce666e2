#include "process/terminal/grid/grid_cell.hpp"

#include "common/unicode_text.hpp"

namespace plax::terminal {

SharedLink SharedLink::make(std::string uri) {
  SharedLink link;
  link.body_ = new Body{{1}, std::move(uri)};
  return link;
}

void CellText::assign(std::string_view text) {
  std::string* heap = heap_ptr();
  if (text.size() <= kInlineCapacity) {
    delete heap;
    std::memset(raw_, 0, sizeof raw_);
    if (text.empty()) return;
    raw_[0] = static_cast<unsigned char>(1U | (text.size() << 1));
    std::memcpy(raw_ + 1, text.data(), text.size());
    return;
  }
  if (heap != nullptr) {
    heap->assign(text);
    return;
  }
  auto* fresh = new std::string(text);
  std::memcpy(raw_, &fresh, sizeof fresh);
}

void CellText::append(std::string_view more) {
  if (more.empty()) return;
  if (std::string* heap = heap_ptr()) {
    heap->append(more);
    return;
  }
  std::string joined(view());
  joined.append(more);
  assign(joined);
}

void GridCell::release_owned() noexcept {
  text.clear();
  link.reset();
}

void GridCell::append_content(std::string& out) const {
  if (inline_char) {
    text::append_utf8(out, inline_code);
    return;
  }
  out.append(text.view());
}

std::size_t count_code_points(std::string_view text) noexcept {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace plax::terminal
