#pragma once

#include <cstdint>

// Names of the control bytes that terminal output is read for.

namespace plax {

inline constexpr std::uint8_t kNul = 0x00;
/// Bell; also ends an OSC string.
/// Ctrl+C: the interrupt a terminal turns into SIGINT.
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kBel = 0x07;
inline constexpr std::uint8_t kBs = 0x08;
inline constexpr std::uint8_t kHt = 0x09;
inline constexpr std::uint8_t kLf = 0x0A;
inline constexpr std::uint8_t kVt = 0x0B;
inline constexpr std::uint8_t kFf = 0x0C;
inline constexpr std::uint8_t kCr = 0x0D;
/// Shift out and shift in: select the G1 and G0 character sets.
inline constexpr std::uint8_t kSo = 0x0E;
inline constexpr std::uint8_t kSi = 0x0F;
/// Cancel and substitute: abort the escape sequence in progress.
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kSub = 0x1A;
inline constexpr std::uint8_t kEsc = 0x1B;
inline constexpr std::uint8_t kDel = 0x7F;

}  // namespace plax
