#include "commands/terminal_input_binary_request.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>
#include <msgpack.hpp>

#include "common/unicode_text.hpp"

namespace plax::commands {
namespace {

using Object = msgpack::object;
using Error = std::unexpected<std::string>;

// Far above what a real message holds (six fields, a chunk of at most 16 KiB, a paste
// below the 1 MiB input queue), and far below what a hostile length prefix announces.
constexpr size_t kMaxMapEntries = 64;
// Data may come as an array of byte values.
constexpr size_t kMaxArrayEntries = 64 * 1024;
constexpr size_t kMaxBytes = 2 * 1024 * 1024;
constexpr size_t kMaxDepth = 8;

constexpr std::array<std::string_view, 6> kRequestFields = {
    "terminalId",  "expectedRunEpoch",   "data",
    "inputSource", "semanticSubmission", "humanOperation"};
constexpr std::array<std::string_view, 4> kSources = {"human", "mcp", "system", "orchestration"};
constexpr std::array<std::string_view, 3> kOperationKinds = {"begin", "chunk", "abort"};

std::string type_name(const Object& o) {
  switch (o.type) {
    case msgpack::type::NIL:
      return "nil";
    case msgpack::type::BOOLEAN:
      return "a boolean";
    case msgpack::type::POSITIVE_INTEGER:
    case msgpack::type::NEGATIVE_INTEGER:
      return "an integer";
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      return "a float";
    case msgpack::type::STR:
      return "a string";
    case msgpack::type::BIN:
      return "a byte string";
    case msgpack::type::ARRAY:
      return "an array";
    case msgpack::type::MAP:
      return "a map";
    default:
      return "an extension value";
  }
}

Error invalid_type(std::string_view field, std::string_view expected, const Object& o) {
  return Error(
      fmt::format("invalid type for field `{}`: {}, expected {}", field, type_name(o), expected));
}

/// The bytes of a string or byte string.
std::optional<std::string_view> text_bytes(const Object& o) {
  if (o.type == msgpack::type::STR) return std::string_view(o.via.str.ptr, o.via.str.size);
  if (o.type == msgpack::type::BIN) return std::string_view(o.via.bin.ptr, o.via.bin.size);
  return std::nullopt;
}

std::expected<uint64_t, std::string> read_unsigned(std::string_view field, const Object& o,
                                                   uint64_t max) {
  if (o.type == msgpack::type::NEGATIVE_INTEGER) {
    return Error(fmt::format("invalid value for field `{}`: {} is negative", field, o.via.i64));
  }
  if (o.type != msgpack::type::POSITIVE_INTEGER) return invalid_type(field, "an integer", o);
  if (o.via.u64 > max) {
    return Error(
        fmt::format("invalid value for field `{}`: {} is above {}", field, o.via.u64, max));
  }
  return o.via.u64;
}

std::expected<int64_t, std::string> read_signed(std::string_view field, const Object& o) {
  if (o.type == msgpack::type::NEGATIVE_INTEGER) return o.via.i64;
  auto value = read_unsigned(field, o, std::numeric_limits<int64_t>::max());
  if (!value) return Error(value.error());
  return static_cast<int64_t>(*value);
}

std::expected<std::string, std::string> read_data(const Object& o) {
  if (auto bytes = text_bytes(o)) return std::string(*bytes);
  if (o.type != msgpack::type::ARRAY) return invalid_type("data", "bytes", o);
  std::string data;
  data.reserve(o.via.array.size);
  for (uint32_t i = 0; i < o.via.array.size; ++i) {
    auto byte = read_unsigned("data", o.via.array.ptr[i], 255);
    if (!byte) return Error(byte.error());
    data.push_back(static_cast<char>(*byte));
  }
  return data;
}

std::expected<std::optional<ProcessInputSource>, std::string> read_source(const Object& o) {
  if (o.type == msgpack::type::NIL) return std::nullopt;
  std::optional<std::string_view> name = text_bytes(o);
  if (!name && o.type == msgpack::type::MAP && o.via.map.size == 1 &&
      o.via.map.ptr[0].val.type == msgpack::type::NIL) {
    name = text_bytes(o.via.map.ptr[0].key);
  }
  if (!name) return invalid_type("inputSource", "a source name", o);
  for (size_t i = 0; i < kSources.size(); ++i) {
    if (kSources[i] == *name) return static_cast<ProcessInputSource>(i);
  }
  return Error(
      fmt::format("unknown variant `{}`, expected one of `human`, `mcp`, `system`, `orchestration`",
                  text::utf8_lossy(*name)));
}

std::expected<std::string, std::string> read_id(const Object& o) {
  auto bytes = text_bytes(o);
  if (!bytes) return invalid_type("id", "a string", o);
  if (!text::is_valid_utf8(*bytes)) return Error("invalid value for field `id`: not UTF-8");
  return std::string(*bytes);
}

/// The fields of one human input operation variant, by name or number, each once.
struct VariantFields {
  std::array<std::string_view, 2> names;
  size_t count;
};
constexpr VariantFields kVariantFields[] = {
    {{"totalBytes", "timeoutMs"}, 2}, {{"id", "offset"}, 2}, {{"id", ""}, 1}};

std::expected<HumanInputOperation, std::string> build_operation(
    size_t kind, const std::array<const Object*, 2>& values) {
  if (kind == 0) {
    auto total = read_unsigned("totalBytes", *values[0], UINT64_MAX);
    if (!total) return Error(total.error());
    auto timeout = read_unsigned("timeoutMs", *values[1], UINT32_MAX);
    if (!timeout) return Error(timeout.error());
    return HumanInputBegin{*total, static_cast<uint32_t>(*timeout)};
  }
  auto id = read_id(*values[0]);
  if (!id) return Error(id.error());
  if (kind == 2) return HumanInputAbort{std::move(*id)};
  auto offset = read_unsigned("offset", *values[1], UINT64_MAX);
  if (!offset) return Error(offset.error());
  return HumanInputChunk{std::move(*id), *offset};
}

std::expected<size_t, std::string> read_operation_kind(const Object& o) {
  if (auto name = text_bytes(o)) {
    for (size_t i = 0; i < kOperationKinds.size(); ++i) {
      if (kOperationKinds[i] == *name) return i;
    }
    return Error(fmt::format("unknown variant `{}`, expected one of `begin`, `chunk`, `abort`",
                             text::utf8_lossy(*name)));
  }
  if (o.type == msgpack::type::POSITIVE_INTEGER && o.via.u64 < kOperationKinds.size()) {
    return static_cast<size_t>(o.via.u64);
  }
  return Error("unknown variant: expected one of `begin`, `chunk`, `abort`");
}

std::expected<std::optional<HumanInputOperation>, std::string> read_operation(const Object& o) {
  if (o.type == msgpack::type::NIL) return std::nullopt;
  std::array<const Object*, 2> values = {nullptr, nullptr};
  if (o.type == msgpack::type::ARRAY) {
    if (o.via.array.size == 0) return Error("invalid length 0, expected a tagged operation");
    auto kind = read_operation_kind(o.via.array.ptr[0]);
    if (!kind) return Error(kind.error());
    const VariantFields& fields = kVariantFields[*kind];
    if (o.via.array.size - 1 != fields.count) {
      return Error(
          fmt::format("invalid length {}, expected {} fields", o.via.array.size - 1, fields.count));
    }
    for (size_t i = 0; i < fields.count; ++i) values[i] = &o.via.array.ptr[i + 1];
    return build_operation(*kind, values);
  }
  if (o.type != msgpack::type::MAP) return invalid_type("humanOperation", "a map or array", o);
  std::optional<size_t> kind;
  for (uint32_t i = 0; i < o.via.map.size; ++i) {
    if (text_bytes(o.via.map.ptr[i].key) != std::string_view("kind")) continue;
    if (kind) return Error("duplicate field `kind`");
    auto read = read_operation_kind(o.via.map.ptr[i].val);
    if (!read) return Error(read.error());
    kind = *read;
  }
  if (!kind) return Error("missing field `kind`");
  const VariantFields& fields = kVariantFields[*kind];
  for (uint32_t i = 0; i < o.via.map.size; ++i) {
    const Object& key = o.via.map.ptr[i].key;
    const auto name = text_bytes(key);
    if (name == std::string_view("kind")) continue;
    std::optional<size_t> index;
    if (name) {
      for (size_t f = 0; f < fields.count; ++f) {
        if (fields.names[f] == *name) index = f;
      }
      if (!index) {
        return Error(fmt::format(
            "unknown field `{}`, expected {}", text::utf8_lossy(*name),
            fields.count == 1 ? "`id`"
                              : fmt::format("`{}` or `{}`", fields.names[0], fields.names[1])));
      }
    } else if (key.type == msgpack::type::POSITIVE_INTEGER && key.via.u64 < fields.count) {
      index = static_cast<size_t>(key.via.u64);
    } else {
      return Error(fmt::format("invalid field key: {}", type_name(key)));
    }
    if (values[*index]) return Error(fmt::format("duplicate field `{}`", fields.names[*index]));
    values[*index] = &o.via.map.ptr[i].val;
  }
  for (size_t f = 0; f < fields.count; ++f) {
    if (!values[f]) return Error(fmt::format("missing field `{}`", fields.names[f]));
  }
  return build_operation(*kind, values);
}

/// Reads the request field `index` from `o` into `request`.
std::optional<std::string> read_field(size_t index, const Object& o,
                                      TerminalInputWriteBinaryRequest& request) {
  switch (index) {
    case 0: {
      auto id = read_signed("terminalId", o);
      if (!id) return id.error();
      request.terminal_id = *id;
      return std::nullopt;
    }
    case 1: {
      auto epoch = read_unsigned("expectedRunEpoch", o, UINT64_MAX);
      if (!epoch) return epoch.error();
      request.expected_run_epoch = *epoch;
      return std::nullopt;
    }
    case 2: {
      auto data = read_data(o);
      if (!data) return data.error();
      request.data = std::move(*data);
      return std::nullopt;
    }
    case 3: {
      auto source = read_source(o);
      if (!source) return source.error();
      request.input_source = *source;
      return std::nullopt;
    }
    case 4:
      if (o.type != msgpack::type::BOOLEAN)
        return invalid_type("semanticSubmission", "a bool", o).error();
      request.semantic_submission = o.via.boolean;
      return std::nullopt;
    default: {
      auto operation = read_operation(o);
      if (!operation) return operation.error();
      request.human_operation = std::move(*operation);
      return std::nullopt;
    }
  }
}

std::expected<TerminalInputWriteBinaryRequest, std::string> read_request(const Object& o) {
  TerminalInputWriteBinaryRequest request;
  if (o.type == msgpack::type::ARRAY) {
    const uint32_t size = o.via.array.size;
    if (size < 4 || size > kRequestFields.size()) {
      return Error(fmt::format("invalid length {}, expected 4 to 6 elements", size));
    }
    for (uint32_t i = 0; i < size; ++i) {
      if (auto error = read_field(i, o.via.array.ptr[i], request)) return Error(*error);
    }
    return request;
  }
  if (o.type != msgpack::type::MAP)
    return Error(fmt::format("invalid type: {}, expected a map or array", type_name(o)));
  std::array<bool, kRequestFields.size()> seen{};
  for (uint32_t i = 0; i < o.via.map.size; ++i) {
    const Object& key = o.via.map.ptr[i].key;
    std::optional<size_t> index;
    if (auto name = text_bytes(key)) {
      for (size_t f = 0; f < kRequestFields.size(); ++f) {
        if (kRequestFields[f] == *name) index = f;
      }
      if (!index) continue;  // an unknown field, such as a client version, is skipped
    } else if (key.type == msgpack::type::POSITIVE_INTEGER) {
      if (key.via.u64 >= kRequestFields.size()) continue;
      index = static_cast<size_t>(key.via.u64);
    } else {
      return Error(fmt::format("invalid field key: {}", type_name(key)));
    }
    if (seen[*index]) return Error(fmt::format("duplicate field `{}`", kRequestFields[*index]));
    seen[*index] = true;
    if (auto error = read_field(*index, o.via.map.ptr[i].val, request)) return Error(*error);
  }
  for (size_t f = 0; f < 3; ++f) {
    if (!seen[f]) return Error(fmt::format("missing field `{}`", kRequestFields[f]));
  }
  return request;
}

}  // namespace

std::string_view process_input_source_name(ProcessInputSource source) {
  return kSources[static_cast<size_t>(source)];
}

std::expected<TerminalInputWriteBinaryRequest, std::string> decode_terminal_input_binary_request(
    std::string_view message) {
  const msgpack::unpack_limit limit(kMaxArrayEntries, kMaxMapEntries, kMaxBytes, kMaxBytes,
                                    kMaxBytes, kMaxDepth);
  msgpack::object_handle handle;
  std::size_t offset = 0;
  try {
    handle = msgpack::unpack(message.data(), message.size(), offset, nullptr, nullptr, limit);
  } catch (const msgpack::insufficient_bytes&) {
    return Error("unexpected end of message");
  } catch (const std::exception& error) {
    return Error(fmt::format("malformed MessagePack: {}", error.what()));
  }
  if (offset != message.size()) return Error("trailing bytes after the message");
  return read_request(handle.get());
}

}  // namespace plax::commands
