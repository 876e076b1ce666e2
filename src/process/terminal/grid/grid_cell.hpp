#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "process/terminal/grid/cell_style.hpp"

namespace plax::terminal {

static_assert(std::endian::native == std::endian::little,
              "CellText keeps its tag in the low byte of a pointer-sized word");

/// An immutable hyperlink URI shared by reference count.
///
/// Every cell printed under one OSC 8 link holds the same string, so a long
/// linked run allocates once; the count is atomic because snapshots may keep
/// links after the output lock is released.
class SharedLink {
 public:
  SharedLink() noexcept = default;
  static SharedLink make(std::string uri);

  SharedLink(const SharedLink& other) noexcept : body_(other.body_) { retain(); }
  SharedLink(SharedLink&& other) noexcept : body_(other.body_) { other.body_ = nullptr; }
  SharedLink& operator=(const SharedLink& other) noexcept {
    if (body_ != other.body_) {
      SharedLink copy(other);
      swap(copy);
    }
    return *this;
  }
  SharedLink& operator=(SharedLink&& other) noexcept {
    if (this != &other) {
      release();
      body_ = other.body_;
      other.body_ = nullptr;
    }
    return *this;
  }
  ~SharedLink() { release(); }

  void swap(SharedLink& other) noexcept { std::swap(body_, other.body_); }
  void reset() noexcept {
    release();
    body_ = nullptr;
  }

  explicit operator bool() const noexcept { return body_ != nullptr; }
  std::string_view uri() const noexcept {
    return body_ != nullptr ? std::string_view(body_->uri) : std::string_view();
  }
  /// True when both hold the very same shared string (not merely equal bytes).
  bool same_object(const SharedLink& other) const noexcept { return body_ == other.body_; }
  std::uint32_t use_count() const noexcept {
    return body_ != nullptr ? body_->refs.load(std::memory_order_relaxed) : 0;
  }

  /// Links are equal when both are absent or both hold the same bytes.
  friend bool operator==(const SharedLink& a, const SharedLink& b) noexcept {
    if (a.body_ == b.body_) return true;
    if (a.body_ == nullptr || b.body_ == nullptr) return false;
    return a.body_->uri == b.body_->uri;
  }

 private:
  struct Body {
    std::atomic<std::uint32_t> refs;
    std::string uri;
  };
  void retain() noexcept {
    if (body_ != nullptr) body_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (body_ != nullptr && body_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete body_;
    }
  }

  Body* body_ = nullptr;
};

/// The UTF-8 text of one cell, kept in one machine word.
///
/// Up to seven bytes (any single code point, a letter with a combining mark)
/// live inline; longer graphemes spill to the heap. The low bit of the first
/// byte tells the two apart: heap pointers are aligned, so theirs is zero.
class CellText {
 public:
  static constexpr std::size_t kInlineCapacity = 7;

  CellText() noexcept = default;
  explicit CellText(std::string_view text) { assign(text); }
  CellText(const CellText& other) { assign(other.view()); }
  CellText(CellText&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memset(other.raw_, 0, sizeof other.raw_);
  }
  CellText& operator=(const CellText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  CellText& operator=(CellText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      std::memset(other.raw_, 0, sizeof other.raw_);
    }
    return *this;
  }
  ~CellText() { release(); }

  std::string_view view() const noexcept {
    if ((raw_[0] & 1U) != 0) {
      return {reinterpret_cast<const char*>(raw_ + 1), static_cast<std::size_t>(raw_[0] >> 1)};
    }
    const std::string* heap = heap_ptr();
    return heap != nullptr ? std::string_view(*heap) : std::string_view();
  }
  bool empty() const noexcept { return view().empty(); }
  std::size_t size() const noexcept { return view().size(); }

  void clear() noexcept {
    release();
    std::memset(raw_, 0, sizeof raw_);
  }
  /// Whether the text lives on the heap (clearing it then releases memory).
  bool owns_heap() const noexcept { return heap_ptr() != nullptr; }
  /// Whether the text is empty or one ASCII byte, as the text of a plain cell is.
  bool empty_or_one_ascii() const noexcept {
    if ((raw_[0] & 1U) != 0) return raw_[0] == (1U | (1U << 1)) && raw_[1] < 0x80;
    const std::string* heap = heap_ptr();
    return heap == nullptr || heap->empty() ||
           (heap->size() == 1 && static_cast<unsigned char>((*heap)[0]) < 0x80);
  }
  /// clear() for text known not to own heap memory: only the stores.
  void clear_unowned() noexcept { std::memset(raw_, 0, sizeof raw_); }
  void assign(std::string_view text);
  void append(std::string_view more);

  friend bool operator==(const CellText& a, const CellText& b) noexcept {
    return a.view() == b.view();
  }

 private:
  std::string* heap_ptr() const noexcept {
    if ((raw_[0] & 1U) != 0) return nullptr;
    std::string* p = nullptr;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  void release() noexcept { delete heap_ptr(); }

  alignas(8) unsigned char raw_[8] = {};
};

static_assert(sizeof(CellText) == 8);

/// One column of a row.
///
/// ASCII written by the fast paths is stored inline (inline_char/inline_code)
/// without any text; everything else keeps its UTF-8 in `text`.
struct GridCell {
  CellText text;
  SharedLink link;
  CellStyle style;
  std::uint8_t inline_code = 0;
  bool inline_char : 1 = false;
  bool wide : 1 = false;
  bool wide_spacer : 1 = false;

  /// The cell shows a character: an inline code point or non-empty text.
  bool has_content() const noexcept { return inline_char || !text.empty(); }

  /// Turns the cell into a blank cell of the style: no content, link or double-width flag.
  void make_blank(const CellStyle& with_style) noexcept {
    text.clear();
    link.reset();
    style = with_style;
    inline_char = false;
    inline_code = 0;
    wide = false;
    wide_spacer = false;
  }

  /// Makes the cell show one inline byte in the style, with no link or double-width flag.
  /// Cells that hold no heap text and no link (nearly all) are written with plain stores.
  void set_inline_byte(std::uint8_t byte, const CellStyle& with_style) noexcept {
    if (text.owns_heap() || link) [[unlikely]] {
      release_owned();
    }
    text.clear_unowned();
    style = with_style;
    inline_code = byte;
    inline_char = true;
    wide = false;
    wide_spacer = false;
  }

  /// Frees the cell's heap text and drops its link (the slow part of a rewrite).
  void release_owned() noexcept;

  /// Appends the cell's content as UTF-8 (inline codes of 0x80 and more as Latin-1);
  /// appends nothing for a blank cell.
  void append_content(std::string& out) const;

  /// Whether the cell counts toward used_width: content, any style or the wide flag.
  bool counts_for_width() const noexcept { return has_content() || !style.is_default() || wide; }
};

static_assert(sizeof(GridCell) == 32, "cells are packed: text and link one word each");

/// The classification every row counter and fast path rests on.
struct CellClass {
  std::uint16_t width = 0;
  bool styled = false;
  bool linked = false;
  bool wide_part = false;
  bool plain = false;

  friend bool operator==(const CellClass&, const CellClass&) = default;
};

/// Classifies a cell; reads nothing but the cell.
inline CellClass classify_cell(const GridCell& cell) noexcept {
  CellClass c;
  const bool default_style = cell.style.is_default();
  c.styled = !default_style;
  c.linked = static_cast<bool>(cell.link);
  c.wide_part = cell.wide || cell.wide_spacer;
  const bool has_content = cell.has_content();
  if (cell.wide) {
    c.width = 2;
  } else if (default_style && !has_content) {
    c.width = 0;
  } else {
    c.width = 1;
  }
  c.plain = default_style && !c.linked && !c.wide_part &&
            (cell.inline_char || cell.text.empty_or_one_ascii());
  return c;
}

/// Number of code points in UTF-8 text (bytes that are not continuation bytes).
std::size_t count_code_points(std::string_view text) noexcept;

}  // namespace plax::terminal
