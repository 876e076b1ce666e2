#pragma once

// Strict base64 (RFC 4648 standard alphabet with "+" and "/"): the decoder accepts only the one
// canonical encoding of each byte string — length a multiple of 4, "=" only as final padding,
// and zero bits after the last encoded byte. Programs' OSC 52 clipboard writes and status texts
// arrive in this form.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plax::vt {

enum class Base64Error : std::uint8_t {
  bad_length,     // not a multiple of 4 characters
  bad_character,  // a character outside the alphabet, or "=" before the padding
  bad_padding,    // more than two "=", or text after "="
  non_canonical,  // bits after the last encoded byte are not zero
  too_long,       // the decoded bytes would exceed the caller's limit
};

/// Display text of a decoding failure.
std::string_view base64_error_text(Base64Error error) noexcept;

/// Outcome of decoding: the bytes or the reason they were refused. Shaped like std::expected;
/// kept free of std::expected and std::variant so that the clang build of the fuzzers, whose
/// standard library support for them is incomplete, can use it.
class Base64Decoded {
 public:
  Base64Decoded(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Base64Decoded(Base64Error error) : error_(error), ok_(false) {}

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  /// The bytes; only meaningful when has_value().
  const std::vector<std::uint8_t>& value() const& { return bytes_; }
  std::vector<std::uint8_t>&& value() && { return std::move(bytes_); }
  const std::vector<std::uint8_t>& operator*() const& { return bytes_; }
  const std::vector<std::uint8_t>* operator->() const { return &bytes_; }
  /// The reason; only meaningful when !has_value().
  Base64Error error() const noexcept { return error_; }

 private:
  std::vector<std::uint8_t> bytes_;
  Base64Error error_ = Base64Error::bad_length;
  bool ok_ = true;
};

/// Number of bytes that base64 text of this length decodes to at most.
constexpr std::size_t base64_decoded_size_bound(std::size_t encoded_length) noexcept {
  return encoded_length / 4 * 3;
}
/// Length of the encoding of this many bytes.
constexpr std::size_t base64_encoded_size(std::size_t byte_count) noexcept {
  return (byte_count + 2) / 3 * 4;
}

/// Strict decoding; refuses (too_long) before decoding anything when more than max_bytes would
/// come out. The empty text decodes to no bytes.
Base64Decoded decode_base64(std::string_view text,
                            std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

/// Canonical encoding with padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
inline std::string encode_base64(std::string_view bytes) {
  return encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace plax::vt
