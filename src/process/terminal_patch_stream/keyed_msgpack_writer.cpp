#include "process/terminal_patch_stream/keyed_msgpack_writer.hpp"

#include <msgpack.hpp>

namespace plax::terminal {

namespace {

// The byte buffer as msgpack's packer writes into it.
struct Appender {
  MsgpackBytes& out;
  void write(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + size);
  }
};

msgpack::packer<Appender> packer_for(Appender& appender) {
  return msgpack::packer<Appender>(appender);
}

}  // namespace

void KeyedMsgpackWriter::begin_map(std::size_t entries) {
  Appender a{bytes_};
  packer_for(a).pack_map(static_cast<std::uint32_t>(entries));
}

void KeyedMsgpackWriter::begin_array(std::size_t elements) {
  Appender a{bytes_};
  packer_for(a).pack_array(static_cast<std::uint32_t>(elements));
}

void KeyedMsgpackWriter::u64(std::uint64_t v) {
  Appender a{bytes_};
  packer_for(a).pack_uint64(v);
}

void KeyedMsgpackWriter::i64(std::int64_t v) {
  Appender a{bytes_};
  packer_for(a).pack_int64(v);
}

void KeyedMsgpackWriter::boolean(bool v) {
  Appender a{bytes_};
  if (v) {
    packer_for(a).pack_true();
  } else {
    packer_for(a).pack_false();
  }
}

void KeyedMsgpackWriter::null() {
  Appender a{bytes_};
  packer_for(a).pack_nil();
}

void KeyedMsgpackWriter::string(std::string_view s) {
  Appender a{bytes_};
  auto pk = packer_for(a);
  pk.pack_str(static_cast<std::uint32_t>(s.size()));
  pk.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
}

}  // namespace plax::terminal
