#pragma once

// The catalogues of external applications that open a project folder: editors
// and terminals, each found by its stable identifier.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/process_database.hpp"

namespace plax {

/// One row of `editors`.
struct EditorApp {
  int64_t id = 0;
  std::string identifier;
  std::string name;
  /// The application to open.
  std::optional<std::string> app_identifier;
  /// A command to run instead of opening the application.
  std::optional<std::string> cli_command;
  bool is_builtin = false;
  int64_t display_order = 0;
  /// The editor runs inside a terminal.
  bool needs_terminal = false;

  friend bool operator==(const EditorApp&, const EditorApp&) = default;
};

/// One row of `terminals`.
struct TerminalApp {
  int64_t id = 0;
  std::string identifier;
  std::string name;
  std::optional<std::string> app_identifier;
  std::optional<std::string> cli_command;
  bool is_builtin = false;
  int64_t display_order = 0;

  friend bool operator==(const TerminalApp&, const TerminalApp&) = default;
};

/// The identifier of the built-in "None" choice, which can never be deleted.
inline constexpr std::string_view kNoneAppIdentifier = "none";

/// The editor with exactly this identifier (case-sensitive); absent when there is none.
DbResult<std::optional<EditorApp>> load_editor_app(ProcessDatabase& database,
                                                   std::string_view identifier);
/// The terminal with exactly this identifier (case-sensitive); absent when there is none.
DbResult<std::optional<TerminalApp>> load_terminal_app(ProcessDatabase& database,
                                                       std::string_view identifier);

/// Removes a catalogue entry; "none" is refused with `CannotDeleteNone`. True when a row was
/// removed.
DbResult<bool> delete_editor_app(ProcessDatabase& database, std::string_view identifier);
DbResult<bool> delete_terminal_app(ProcessDatabase& database, std::string_view identifier);

}  // namespace plax
