#include "process/terminal/grid/grid_cell.hpp"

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
    append_utf8(out, inline_code);
    return;
  }
  out.append(text.view());
}

std::size_t encode_utf8(char32_t cp, char* out) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t cp) {
  char utf8[4];
  out.append(utf8, encode_utf8(cp, utf8));
}

std::size_t count_code_points(std::string_view text) noexcept {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace plax::terminal
