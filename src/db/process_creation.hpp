#pragma once

// Creating agent, terminal and universal-agent rows: where a new row goes in the
// project's manual order, which names it may take, and automatic names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "db/process_kind.hpp"

namespace plax {

/// A name held on the other side of the divide between commands and all other kinds.
struct CrossKindProcessNameCollision {
  std::string process_name;
  /// The kind of the row being created or renamed.
  std::string requested_kind;
  /// The kind of the row that owns the name.
  std::string existing_kind;

  /// "Cannot use name '{}' for a {} process: name is owned by an existing {} process".
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const CrossKindProcessNameCollision&,
                         const CrossKindProcessNameCollision&) = default;
};

/// The collision carried by a `Database` error that a name check produced, if it is one.
std::optional<CrossKindProcessNameCollision> cross_kind_collision_of(
    const ProcessDatabaseError& error);

/// Where a new agent or terminal goes: directly before `before_process_id` when given,
/// else directly after `after_process_id`, else at the end of the project.
struct ProcessPlacement {
  std::optional<int64_t> after_process_id;
  std::optional<int64_t> before_process_id;
};

/// The row of the project with this exact name on the other side of the divide (lowest
/// id first), ignoring `ignore_process_id`; nothing when the name is free.
DbResult<std::optional<CrossKindProcessNameCollision>> lookup_cross_kind_name_collision(
    sqlite::Connection& connection, int64_t project_id, std::string_view name,
    std::string_view requested_kind, std::optional<int64_t> ignore_process_id);

/// The same check as a failure: a collision is a `Database` error whose text is the
/// collision's display text (`cross_kind_collision_of` gives its fields back).
DbResult<void> find_cross_kind_name_collision(sqlite::Connection& connection, int64_t project_id,
                                              std::string_view name,
                                              std::string_view requested_kind,
                                              std::optional<int64_t> ignore_process_id);

/// The position 1000 after the project's last row (0 for an empty project).
DbResult<int64_t> end_of_project_position(sqlite::Connection& connection, int64_t project_id);

/// A position directly above the anchor; an unknown or foreign anchor gives the end.
DbResult<int64_t> place_before_process(sqlite::Connection& connection, int64_t project_id,
                                       int64_t anchor_process_id);
/// A position directly below the anchor; an unknown or foreign anchor gives the end.
DbResult<int64_t> place_after_process(sqlite::Connection& connection, int64_t project_id,
                                      int64_t anchor_process_id);

/// Rewrites the project's positions as 0, 1000, 2000, ... in display order.
DbResult<void> renumber_process_positions(sqlite::Connection& connection, int64_t project_id);

/// `base` (index 1) or "{base} {n}" for the first n from `first_index` on that no
/// command of the project holds. Fails with `ValidationError` when none is left.
DbResult<std::string> next_available_process_name(sqlite::Connection& connection,
                                                  int64_t project_id, std::string_view base,
                                                  uint32_t first_index);

/// The next automatic terminal name ("Terminal", unless a command holds it).
DbResult<std::string> next_terminal_name(ProcessDatabase& database, int64_t project_id);

/// Creates an agent row in one immediate transaction; returns its id.
DbResult<int64_t> create_agent_process_row(ProcessDatabase& database, int64_t project_id,
                                           std::string_view name, std::string_view command,
                                           int64_t agent_tool_id,
                                           std::optional<int64_t> agent_tool_installation_id,
                                           ProcessPlacement placement = {});

/// Creates a terminal row in one immediate transaction; returns its id.
DbResult<int64_t> create_terminal_process_row(ProcessDatabase& database, int64_t project_id,
                                              std::string_view name, std::string_view command,
                                              ProcessPlacement placement = {});

/// Creates a universal-agent row at the end of the project; returns its id.
DbResult<int64_t> create_universal_agent_process_row(ProcessDatabase& database, int64_t project_id,
                                                     std::string_view name,
                                                     std::string_view command);

}  // namespace plax
