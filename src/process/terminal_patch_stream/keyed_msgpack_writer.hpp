#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plax::terminal {

/// Bytes of a MessagePack encoding.
using MsgpackBytes = std::vector<std::uint8_t>;

/// MessagePack with the same calls as the compact JSON writer: maps keyed by field name,
/// every number, text and header in the smallest form that holds it.
class KeyedMsgpackWriter {
 public:
  void begin_map(std::size_t entries);
  void end_map() {}
  void begin_array(std::size_t elements);
  void end_array() {}
  void key(std::string_view k) { string(k); }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void boolean(bool v);
  void null();
  void string(std::string_view s);

  MsgpackBytes& bytes() noexcept { return bytes_; }
  MsgpackBytes take() noexcept { return std::move(bytes_); }

 private:
  MsgpackBytes bytes_;
};

}  // namespace plax::terminal
