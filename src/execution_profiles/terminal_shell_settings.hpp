#pragma once

// The user's shell choices, read from five keys of the settings table.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/process_database.hpp"

namespace plax {

inline constexpr std::string_view kDefaultExecutionProfileKey = "default_execution_profile";
inline constexpr std::string_view kDefaultTerminalShellProfileKey =
    "default_terminal_shell_profile";
inline constexpr std::string_view kDefaultTerminalShellKey = "default_terminal_shell";
inline constexpr std::string_view kHiddenProfileIdsKey = "terminal_shell_hidden_profile_ids";
inline constexpr std::string_view kCustomProfilesKey = "terminal_shell_custom_profiles";

/// One custom shell of the user.
struct CustomTerminalShellProfile {
  std::string id;
  std::string name;
  std::string command;

  friend bool operator==(const CustomTerminalShellProfile&,
                         const CustomTerminalShellProfile&) = default;
};

/// The five shell settings, normalised.
struct TerminalShellSettings {
  /// In stored order; repeated ids are kept here (the catalogue skips later ones).
  std::vector<CustomTerminalShellProfile> custom_profiles;
  /// The plain-text keys trimmed of white space; blank counts as absent.
  std::optional<std::string> default_execution_profile;
  std::optional<std::string> default_terminal_shell_profile;
  std::optional<std::string> legacy_default_terminal_shell;
  /// Terminal shell ids the user hid, compared exactly.
  std::set<std::string> hidden_profile_ids;
};

/// Parses the stored `terminal_shell_hidden_profile_ids` value (a JSON array of
/// strings); the error is the JSON reader's message.
std::expected<std::set<std::string>, std::string> parse_hidden_profile_ids(std::string_view json);

/// Parses the stored `terminal_shell_custom_profiles` value (a JSON array of objects
/// with the string members `id`, `name` and `command`; other members are ignored, a
/// repeated member is an error); the error is the JSON reader's message.
std::expected<std::vector<CustomTerminalShellProfile>, std::string> parse_custom_profiles(
    std::string_view json);

/// Reads all five keys. Errors: the database error's display text, or
/// "Invalid setting {}: {}" with the key and the JSON reader's message.
std::expected<TerminalShellSettings, std::string> load_terminal_shell_settings(
    ProcessDatabase& database);

}  // namespace plax
