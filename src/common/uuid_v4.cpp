#include "common/uuid_v4.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "common/log.hpp"

namespace plax {

std::array<uint8_t, 16> random_uuid_v4_bytes() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Without a random source every identity would collide; nothing sensible can go on.
      log_info("Random", "getrandom failed: errno {}", errno);
      std::abort();
    }
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string format_uuid(const std::array<uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string new_uuid_v4() { return format_uuid(random_uuid_v4_bytes()); }

}  // namespace plax
