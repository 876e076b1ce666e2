#include "vt/base64.hpp"

#include <array>

namespace plax::vt {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> build_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = build_decode_table();

}  // namespace

std::string_view base64_error_text(Base64Error error) noexcept {
  switch (error) {
    case Base64Error::bad_length:
      return "base64 text length is not a multiple of 4";
    case Base64Error::bad_character:
      return "base64 text holds a character outside the alphabet";
    case Base64Error::bad_padding:
      return "base64 padding is malformed";
    case Base64Error::non_canonical:
      return "base64 text is not in canonical form";
    case Base64Error::too_long:
      return "base64 text decodes to more bytes than allowed";
  }
  return "base64 text is invalid";
}

Base64Decoded decode_base64(std::string_view text, std::size_t max_bytes) {
  if (text.size() % 4 != 0) return Base64Error::bad_length;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  const std::size_t decoded_size = base64_decoded_size_bound(text.size()) - padding;
  if (decoded_size > max_bytes) return Base64Error::too_long;

  const std::size_t data_chars = text.size() - padding;
  std::vector<std::uint8_t> out;
  out.reserve(decoded_size);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const std::uint8_t value = kDecode[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) {
      // An "=" here means padding followed by more text, or more than two "=".
      return text[i] == '=' ? Base64Error::bad_padding : Base64Error::bad_character;
    }
    accumulator = (accumulator << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      accumulator &= (1U << bits) - 1;
    }
  }
  // Leftover bits (2 with one "=", 4 with two) must be zero in the canonical form.
  if (accumulator != 0) return Base64Error::non_canonical;
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(base64_encoded_size(bytes.size()));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 0x3F]);
    out.push_back(kAlphabet[(n >> 12) & 0x3F]);
    out.push_back(kAlphabet[(n >> 6) & 0x3F]);
    out.push_back(kAlphabet[n & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(n >> 18) & 0x3F]);
    out.push_back(kAlphabet[(n >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace plax::vt
