#include "app_data_args.hpp"

#include <cstdint>

#include "app_data.hpp"

namespace plax {

namespace {

constexpr std::string_view kOption = "--app-data-dir";
constexpr std::string_view kOptionWithValue = "--app-data-dir=";

bool is_white_space(uint32_t code_point) {
  return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20 || code_point == 0x85 ||
         code_point == 0xA0 || code_point == 0x1680 ||
         (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x2028 ||
         code_point == 0x2029 || code_point == 0x202F || code_point == 0x205F ||
         code_point == 0x3000;
}

// Decodes the code point at `pos` of well-formed UTF-8 and advances `pos`.
uint32_t next_code_point(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  uint32_t code_point = length == 1   ? lead
                        : length == 2 ? (lead & 0x1Fu)
                        : length == 3 ? (lead & 0x0Fu)
                                      : (lead & 0x07u);
  for (int i = 1; i < length; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3Fu);
  }
  pos += static_cast<size_t>(length);
  return code_point;
}

}  // namespace

bool is_blank_text(std::string_view text) {
  const std::string checked = utf8_lossy(text);
  for (size_t pos = 0; pos < checked.size();) {
    if (!is_white_space(next_code_point(checked, pos))) return false;
  }
  return true;
}

std::expected<void, std::string> AppDataDirOption::set(std::string_view value) {
  if (is_blank_text(value)) return std::unexpected(std::string("Missing value for --app-data-dir"));
  value_ = std::string(value);
  return {};
}

std::expected<size_t, std::string> AppDataDirOption::take(std::span<const std::string> args,
                                                          size_t index) {
  const std::string& arg = args[index];
  if (arg == kOption) {
    if (value_) return std::unexpected(std::string("Duplicate --app-data-dir"));
    if (index + 1 >= args.size()) {
      return std::unexpected(std::string("Missing value for --app-data-dir"));
    }
    if (auto set_value = set(args[index + 1]); !set_value) {
      return std::unexpected(set_value.error());
    }
    return 2;
  }
  if (arg.starts_with(kOptionWithValue)) {
    if (value_) return std::unexpected(std::string("Duplicate --app-data-dir"));
    if (auto set_value = set(std::string_view(arg).substr(kOptionWithValue.size())); !set_value) {
      return std::unexpected(set_value.error());
    }
    return 1;
  }
  return 0;
}

std::optional<std::filesystem::path> AppDataDirOption::folder() const {
  if (!value_) return std::nullopt;
  return normalize_windows_path(*value_);
}

std::expected<std::optional<std::filesystem::path>, std::string> parse_app_data_dir_args(
    std::span<const std::string> args, std::string_view unknown_argument_prefix) {
  AppDataDirOption option;
  for (size_t index = 0; index < args.size();) {
    auto used = option.take(args, index);
    if (!used) return std::unexpected(used.error());
    if (*used == 0) {
      return std::unexpected(std::string(unknown_argument_prefix) + utf8_lossy(args[index]));
    }
    index += *used;
  }
  return option.folder();
}

}  // namespace plax
