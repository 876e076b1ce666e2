#pragma once

// Reading configured processes: the `ProcessRow` record, the one row mapping every
// read shares, and the reads by id, by name and per project.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "db/project_rows.hpp"

namespace plax {

/// One `processes` row as every shared read returns it.
struct ProcessRow {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string name;
  std::string command;
  std::optional<std::string> working_dir;
  bool auto_start = false;
  bool auto_restart = false;
  /// Glob patterns; empty when the column is NULL or not a JSON array of strings.
  std::vector<std::string> restart_when_changed;
  /// Empty when the column is NULL or not a JSON object of strings.
  std::map<std::string, std::string> env;
  /// Declared in the project's `plax.yml`.
  bool in_yml = false;
  /// The user allowed this command to run.
  bool trusted = false;
  bool notifications_enabled = true;
  NotificationLevel notification_level = NotificationLevel::All;
  /// The stored kind text: "command", "terminal", "agent" or "universal_agent".
  std::string kind;
  std::optional<int64_t> agent_tool_id;
  std::optional<int64_t> agent_tool_installation_id;
  bool skip_stop_confirm = false;
  bool osc_title_updates_enabled = true;
  std::optional<std::string> display_name;
  bool notifications_muted = false;
  /// The saved agent session to resume.
  std::optional<std::string> last_session_id;
  std::optional<int64_t> parent_process_id;
  bool lesser_used = false;
  bool favorite = false;

  friend bool operator==(const ProcessRow&, const ProcessRow&) = default;
};

/// The 24 columns that `map_process_row` reads, in its order (unqualified names).
std::string_view process_row_columns();

/// Converts one result row of `process_row_columns()` into a `ProcessRow`. An unknown
/// `notification_level` fails with "Unknown notification level: {}" (column 12).
sqlite::Result<ProcessRow> map_process_row(const sqlite::Statement& row);

/// The row with this id; absent when there is none.
DbResult<std::optional<ProcessRow>> get_process_row(ProcessDatabase& database, int64_t process_id);
DbResult<std::optional<ProcessRow>> get_process_row(sqlite::Connection& connection,
                                                    int64_t process_id);

/// The command of that name in the project, else the oldest other process of that name.
DbResult<std::optional<ProcessRow>> find_process_by_name(ProcessDatabase& database,
                                                         int64_t project_id, std::string_view name);

/// The project's processes by `position`, then `name`; empty for an unknown project.
DbResult<std::vector<ProcessRow>> list_project_processes(ProcessDatabase& database,
                                                         int64_t project_id);
DbResult<std::vector<ProcessRow>> list_project_processes(sqlite::Connection& connection,
                                                         int64_t project_id);

/// The id of the process a name means: the command of that name, else the only other
/// process of that name. Several non-command matches fail with `ValidationError`
/// "Process name '{}' is ambiguous in project {} (matches: {}). Use process ID instead."
DbResult<std::optional<int64_t>> resolve_process_id_by_name(ProcessDatabase& database,
                                                            int64_t project_id,
                                                            std::string_view name);

/// How an agent tool's type is chosen (`tool_type_mode` of `agent_tools`).
enum class AgentToolTypeMode { Auto, Manual };

/// "manual" gives `Manual`, "auto" gives `Auto`; any other text warns on standard error
/// and gives `Auto`.
AgentToolTypeMode parse_tool_type_mode(std::string_view text);

}  // namespace plax
