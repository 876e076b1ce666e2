#include "process/terminal/grid/row_bit_set.hpp"

#include <algorithm>
#include <bit>

namespace plax::terminal {

RowBitSet RowBitSet::for_rows(std::size_t rows) {
  RowBitSet set;
  const std::size_t n = words_for_rows(rows);
  if (rows > kWordBits) {
    set.heap_ = std::make_unique<RowWord[]>(n);  // value-initialised: all zero
    set.heap_words_ = n;
  }
  return set;
}

RowBitSet::RowBitSet(const RowBitSet& other) : inline_(other.inline_) {
  if (other.heap_) {
    heap_ = std::make_unique<RowWord[]>(other.heap_words_);
    std::copy_n(other.heap_.get(), other.heap_words_, heap_.get());
    heap_words_ = other.heap_words_;
  }
}

RowBitSet& RowBitSet::operator=(const RowBitSet& other) {
  if (this != &other) {
    RowBitSet copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool RowBitSet::set(std::size_t r) noexcept {
  std::span<RowWord> ws = words();
  const std::size_t w = r / kWordBits;
  if (w >= ws.size()) return false;
  ws[w] |= RowWord{1} << (r % kWordBits);
  return true;
}

bool RowBitSet::test(std::size_t r) const noexcept {
  std::span<const RowWord> ws = words();
  const std::size_t w = r / kWordBits;
  if (w >= ws.size()) return false;
  return ((ws[w] >> (r % kWordBits)) & 1) != 0;
}

void RowBitSet::clear_all() noexcept {
  for (RowWord& w : words()) w = 0;
}

void RowBitSet::clear_from(std::size_t r) noexcept {
  std::span<RowWord> ws = words();
  for (std::size_t w = 0; w < ws.size(); ++w) {
    const std::size_t first = w * kWordBits;
    if (first >= r) {
      ws[w] = 0;
    } else if (r - first < kWordBits) {
      ws[w] &= (RowWord{1} << (r - first)) - 1;
    }
  }
}

bool RowBitSet::none() const noexcept {
  for (RowWord w : words()) {
    if (w != 0) return false;
  }
  return true;
}

std::size_t RowBitSet::count() const noexcept {
  std::size_t n = 0;
  for (RowWord w : words()) {
    n += static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(w)) +
                                  std::popcount(static_cast<std::uint64_t>(w >> 64)));
  }
  return n;
}

void RowBitSet::shift_down(std::size_t m) noexcept {
  std::span<RowWord> ws = words();
  const std::size_t n = ws.size();
  const std::size_t word_shift = m / kWordBits;
  const unsigned bit_shift = static_cast<unsigned>(m % kWordBits);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t src = i + word_shift;
    RowWord lo = src < n ? ws[src] : 0;
    RowWord hi = src + 1 < n ? ws[src + 1] : 0;
    ws[i] = bit_shift == 0 ? lo : (lo >> bit_shift) | (hi << (kWordBits - bit_shift));
  }
}

}  // namespace plax::terminal
