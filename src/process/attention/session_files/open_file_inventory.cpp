#include "process/attention/session_files/open_file_inventory.hpp"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace plax::attention {
namespace {

using nlohmann::json;
using u128 = unsigned __int128;

std::string u128_decimal(u128 value) {
  char digits[40];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(std::make_reverse_iterator(digits + n), std::make_reverse_iterator(digits));
}

std::optional<u128> parse_u128_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  u128 value = 0;
  constexpr u128 kMax = ~u128{0};
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

/// Builds the document like the library's own reader, but refuses an object member given
/// twice and keeps an integer too wide for 64 bits exactly: as a 16-byte binary value, which
/// JSON text can never produce by itself.
class ExactJsonReader {
 public:
  explicit ExactJsonReader(json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    if (auto wide = parse_u128_decimal(text)) {
      json::binary_t bytes;
      for (int shift = 0; shift < 128; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(*wide >> shift));
      }
      return dom_.binary(bytes);
    }
    return dom_.number_float(value, text);
  }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) {
    keys_.emplace_back();
    return dom_.start_object(size);
  }
  bool key(json::string_t& name) {
    if (!keys_.back().insert(name).second) return false;
    return dom_.key(name);
  }
  bool end_object() {
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token, const json::exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::vector<std::set<std::string>> keys_;
};

std::optional<json> parse_exact_json(std::string_view text) {
  json result;
  ExactJsonReader reader(result);
  if (!json::sax_parse(text, &reader, json::input_format_t::json, true, false)) {
    return std::nullopt;
  }
  if (result.is_discarded()) return std::nullopt;
  return result;
}

std::optional<std::uint64_t> read_u64(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<u128> read_u128(const json& value) {
  if (auto narrow = read_u64(value)) return *narrow;
  if (!value.is_binary() || value.get_binary().size() != 16) return std::nullopt;
  u128 wide = 0;
  const auto& bytes = value.get_binary();
  for (int i = 15; i >= 0; --i) wide = (wide << 8) | bytes[static_cast<std::size_t>(i)];
  return wide;
}

const json* member(const json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<OpenFilePath> read_file(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* path = member(value, "path");
  const json* identity = member(value, "identity");
  const json* writable = member(value, "writable");
  if (path == nullptr || identity == nullptr || writable == nullptr) return std::nullopt;
  if (!path->is_string() || !identity->is_object() || !writable->is_boolean()) {
    return std::nullopt;
  }
  const json* device = member(*identity, "device");
  const json* inode = member(*identity, "inode");
  if (device == nullptr || inode == nullptr) return std::nullopt;
  auto device_value = read_u64(*device);
  auto inode_value = read_u128(*inode);
  if (!device_value || !inode_value) return std::nullopt;
  return OpenFilePath{
      path->get<std::string>(), {*device_value, *inode_value}, writable->get<bool>()};
}

std::optional<ProcessFileList> read_result(const json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  if (const json* files = member(value, "Ok")) {
    if (!files->is_array()) return std::nullopt;
    std::vector<OpenFilePath> list;
    list.reserve(files->size());
    for (const json& file : *files) {
      auto entry = read_file(file);
      if (!entry) return std::nullopt;
      list.push_back(std::move(*entry));
    }
    return list;
  }
  if (const json* error = member(value, "Err")) {
    if (*error == "Unavailable") return FileInventoryError::Unavailable;
    if (*error == "TooManyFileDescriptors") return FileInventoryError::TooManyFileDescriptors;
  }
  return std::nullopt;
}

}  // namespace

OpenFileIdentity open_file_identity(const FileIdentity& identity) {
  return {identity.device, identity.inode};
}

std::string_view file_inventory_error_name(FileInventoryError error) {
  return error == FileInventoryError::TooManyFileDescriptors ? "TooManyFileDescriptors"
                                                             : "Unavailable";
}

std::optional<std::string> format_file_inventory_json(std::int32_t pid,
                                                      const ProcessFileList& files) {
  std::string line;
  line.reserve(128);
  line += '[';
  line += std::to_string(pid);
  if (const auto* error = std::get_if<FileInventoryError>(&files)) {
    line += ",{\"Err\":\"";
    line += file_inventory_error_name(*error);
    line += "\"}]";
    return line;
  }
  line += ",{\"Ok\":[";
  bool first = true;
  for (const OpenFilePath& file : std::get<std::vector<OpenFilePath>>(files)) {
    if (!first) line += ',';
    first = false;
    line += "{\"path\":";
    try {
      line += json(file.path).dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::type_error&) {
      return std::nullopt;
    }
    line += ",\"identity\":{\"device\":";
    line += std::to_string(file.identity.device);
    line += ",\"inode\":";
    line += u128_decimal(file.identity.inode);
    line += "},\"writable\":";
    line += file.writable ? "true" : "false";
    line += '}';
  }
  line += "]}]";
  return line;
}

std::optional<std::pair<std::int32_t, ProcessFileList>> parse_file_inventory_json(
    std::string_view text) {
  const auto document = parse_exact_json(text);
  if (!document || !document->is_array() || document->size() != 2) return std::nullopt;
  const json& pid = (*document)[0];
  if (!pid.is_number_integer()) return std::nullopt;
  std::int32_t pid_value = 0;
  if (pid.is_number_unsigned()) {
    const auto raw = pid.get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return std::nullopt;
    }
    pid_value = static_cast<std::int32_t>(raw);
  } else {
    const auto raw = pid.get<std::int64_t>();
    if (raw < std::numeric_limits<std::int32_t>::min() ||
        raw > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    pid_value = static_cast<std::int32_t>(raw);
  }
  auto result = read_result((*document)[1]);
  if (!result) return std::nullopt;
  return std::pair{pid_value, std::move(*result)};
}

}  // namespace plax::attention
