#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace plax::terminal {

/// One 128-bit word of a row bit set.
using RowWord = unsigned __int128;

/// One bit per screen row: inline up to 128 rows, a heap array of words beyond.
///
/// Bit r is bit (r mod 128) of word r / 128.
class RowBitSet {
 public:
  static constexpr std::size_t kWordBits = 128;

  RowBitSet() noexcept = default;
  /// An empty set with room for `rows` bits (one inline word up to 128 rows).
  static RowBitSet for_rows(std::size_t rows);
  static constexpr std::size_t words_for_rows(std::size_t rows) noexcept {
    return rows <= kWordBits ? 1 : (rows + kWordBits - 1) / kWordBits;
  }

  RowBitSet(const RowBitSet& other);
  RowBitSet& operator=(const RowBitSet& other);
  RowBitSet(RowBitSet&&) noexcept = default;
  RowBitSet& operator=(RowBitSet&&) noexcept = default;

  bool is_inline() const noexcept { return heap_ == nullptr; }
  std::size_t word_count() const noexcept { return heap_ ? heap_words_ : 1; }
  /// Number of bits the set has room for.
  std::size_t capacity() const noexcept { return word_count() * kWordBits; }

  std::span<RowWord> words() noexcept {
    return heap_ ? std::span<RowWord>(heap_.get(), heap_words_) : std::span<RowWord>(&inline_, 1);
  }
  std::span<const RowWord> words() const noexcept {
    return heap_ ? std::span<const RowWord>(heap_.get(), heap_words_)
                 : std::span<const RowWord>(&inline_, 1);
  }

  /// Sets bit r; returns false (and changes nothing) when r is beyond the words.
  bool set(std::size_t r) noexcept;
  bool test(std::size_t r) const noexcept;
  void clear_all() noexcept;
  /// Clears every bit at r and above.
  void clear_from(std::size_t r) noexcept;
  bool none() const noexcept;
  std::size_t count() const noexcept;

  /// Bit r takes the old bit r + m (bits shifted toward row 0).
  void shift_down(std::size_t m) noexcept;

  /// Calls fn(row) for every set bit, lowest first, clearing each word as it goes.
  template <typename Fn>
  void drain(Fn&& fn) {
    std::span<RowWord> ws = words();
    for (std::size_t w = 0; w < ws.size(); ++w) {
      RowWord word = ws[w];
      ws[w] = 0;
      while (word != 0) {
        const std::uint64_t lo = static_cast<std::uint64_t>(word);
        const int bit = lo != 0 ? std::countr_zero(lo)
                                : 64 + std::countr_zero(static_cast<std::uint64_t>(word >> 64));
        fn(w * kWordBits + static_cast<std::size_t>(bit));
        word &= word - 1;
      }
    }
  }

 private:
  RowWord inline_ = 0;
  std::unique_ptr<RowWord[]> heap_;
  std::size_t heap_words_ = 0;
};

}  // namespace plax::terminal
