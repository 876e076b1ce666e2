#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plax::notification {

/// The last few kilobytes of printable text a process wrote, exactly as written (no line
/// breaks, no escape sequences). Memory stays within twice the capacity however much is added.
class RecentTextRing {
 public:
  static constexpr std::size_t kCapacity = 8192;

  void append(std::string_view text);

  /// The most recent text, at most kCapacity bytes, starting at a character boundary when the
  /// oldest bytes had to go.
  std::string_view text() const noexcept;
  /// Bytes appended since the ring was made (saturating); tells readers that new text came.
  std::uint64_t appended_bytes() const noexcept { return appended_; }
  void clear() noexcept;

 private:
  std::string buffer_;
  std::uint64_t appended_ = 0;
};

}  // namespace plax::notification
