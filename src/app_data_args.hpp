#pragma once

// The `--app-data-dir` option as every program of the system reads it:
// "--app-data-dir DIR" or "--app-data-dir=DIR", at most once, with a value
// that is not empty or only white space (a value with white space around text
// is used as given).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plax {

class AppDataDirOption {
 public:
  /// Looks at `args[index]`. When it is the option, takes its value (for the two-word
  /// form the next argument, whatever it looks like) and returns how many arguments it
  /// used; returns 0 when the argument is something else. Errors:
  /// "Duplicate --app-data-dir", "Missing value for --app-data-dir".
  std::expected<size_t, std::string> take(std::span<const std::string> args, size_t index);

  /// The value as written, when the option was given.
  const std::optional<std::string>& raw_value() const { return value_; }
  /// The given folder, normalised, when the option was given.
  std::optional<std::filesystem::path> folder() const;

 private:
  std::expected<void, std::string> set(std::string_view value);

  std::optional<std::string> value_;
};

/// Reads an argument list that may hold only the option. Any other argument fails with
/// `unknown_argument_prefix` followed by the argument.
std::expected<std::optional<std::filesystem::path>, std::string> parse_app_data_dir_args(
    std::span<const std::string> args, std::string_view unknown_argument_prefix);

/// True when `text` is empty or holds only Unicode white space.
bool is_blank_text(std::string_view text);

}  // namespace plax
