#include "db/process_creation.hpp"

#include <fmt/format.h>

#include <limits>
#include <numeric>
#include <vector>

namespace plax {

namespace {

constexpr int64_t kPositionStep = 1000;
constexpr std::string_view kCollisionPrefix = "Cannot use name '";
constexpr std::string_view kCollisionMiddle = "' for a ";
constexpr std::string_view kCollisionOwner = " process: name is owned by an existing ";
constexpr std::string_view kCollisionSuffix = " process";

int64_t shifted(int64_t position, int64_t delta) {
  int64_t result = 0;
  if (__builtin_add_overflow(position, delta, &result)) {
    return delta < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return result;
}

DbResult<std::optional<int64_t>> anchor_position(sqlite::Connection& connection, int64_t project_id,
                                                 int64_t anchor_process_id) {
  auto position = connection.query_optional<int64_t>(
      "SELECT position FROM processes WHERE id = ?1 AND project_id = ?2", anchor_process_id,
      project_id);
  if (!position) return std::unexpected(position.error());
  return *position;
}

DbResult<std::optional<int64_t>> position_by_id(sqlite::Connection& connection,
                                                int64_t process_id) {
  auto position = connection.query_optional<int64_t>("SELECT position FROM processes WHERE id = ?1",
                                                     process_id);
  if (!position) return std::unexpected(position.error());
  return *position;
}

// The nearest position strictly below (or above) `position` in the project.
DbResult<std::optional<int64_t>> neighbour(sqlite::Connection& connection, int64_t project_id,
                                           int64_t position, bool below) {
  auto value = connection.query_scalar<std::optional<int64_t>>(
      below ? "SELECT MAX(position) FROM processes WHERE project_id = ?1 AND position < ?2"
            : "SELECT MIN(position) FROM processes WHERE project_id = ?1 AND position > ?2",
      project_id, position);
  if (!value) return std::unexpected(value.error());
  return *value;
}

// Shared by both directions: `below` places before the anchor, else after it.
DbResult<int64_t> place_next_to(sqlite::Connection& connection, int64_t project_id,
                                int64_t anchor_process_id, bool below) {
  auto anchor = anchor_position(connection, project_id, anchor_process_id);
  if (!anchor) return std::unexpected(anchor.error());
  if (!*anchor) return end_of_project_position(connection, project_id);
  const int64_t step = below ? -kPositionStep : kPositionStep;

  auto next = neighbour(connection, project_id, **anchor, below);
  if (!next) return std::unexpected(next.error());
  if (!*next) return shifted(**anchor, step);
  // std::midpoint rounds toward its first argument: the lower of the two positions.
  if (below && **anchor - **next >= 2) return std::midpoint(**next, **anchor);
  if (!below && **next - **anchor >= 2) return std::midpoint(**anchor, **next);

  // Adjacent neighbours leave no room: spread the project out and look again.
  if (auto renumbered = renumber_process_positions(connection, project_id); !renumbered) {
    return std::unexpected(renumbered.error());
  }
  auto renumbered_anchor = position_by_id(connection, anchor_process_id);
  if (!renumbered_anchor) return std::unexpected(renumbered_anchor.error());
  if (!*renumbered_anchor) return end_of_project_position(connection, project_id);
  next = neighbour(connection, project_id, **renumbered_anchor, below);
  if (!next) return std::unexpected(next.error());
  if (!*next) return shifted(**renumbered_anchor, step);
  return below ? std::midpoint(**next, **renumbered_anchor)
               : std::midpoint(**renumbered_anchor, **next);
}

DbResult<int64_t> placed_position(sqlite::Connection& connection, int64_t project_id,
                                  const ProcessPlacement& placement) {
  if (placement.before_process_id) {
    return place_before_process(connection, project_id, *placement.before_process_id);
  }
  if (placement.after_process_id) {
    return place_after_process(connection, project_id, *placement.after_process_id);
  }
  return end_of_project_position(connection, project_id);
}

// Runs `insert(connection)` in one immediate transaction while holding the handle's
// mutex directly, and rolls back on every failure before the mutex is given back.
template <typename F>
DbResult<int64_t> create_row(ProcessDatabase& database, F&& insert) {
  auto guard = database.lock_direct();
  if (!guard) return std::unexpected(guard.error());
  auto connection = guard->connection_or_error();
  if (!connection) return std::unexpected(connection.error());
  return sqlite::with_transaction(
      **connection, sqlite::TransactionKind::Immediate,
      [&](sqlite::Connection& open) -> DbResult<int64_t> { return insert(open); });
}

}  // namespace

std::string CrossKindProcessNameCollision::display() const {
  return fmt::format(
      "Cannot use name '{}' for a {} process: name is owned by an existing {} process",
      process_name, requested_kind, existing_kind);
}

std::string CrossKindProcessNameCollision::debug() const {
  return fmt::format(
      "CrossKindProcessNameCollision {{ process_name: \"{}\", requested_kind: \"{}\", "
      "existing_kind: \"{}\" }}",
      process_name, requested_kind, existing_kind);
}

std::optional<CrossKindProcessNameCollision> cross_kind_collision_of(
    const ProcessDatabaseError& error) {
  // Collisions are made by this file, never by SQLite, so they carry no SQLite code.
  if (error.kind() != ProcessDatabaseError::Kind::Database || error.sqlite_code() != 0) {
    return std::nullopt;
  }
  std::string_view text = error.detail();
  if (!text.starts_with(kCollisionPrefix) || !text.ends_with(kCollisionSuffix)) return std::nullopt;
  text.remove_suffix(kCollisionSuffix.size());
  // Kinds hold no blanks, so the fixed parts are found from the end; the name may hold anything.
  const size_t owner = text.rfind(kCollisionOwner);
  if (owner == std::string_view::npos) return std::nullopt;
  std::string_view existing_kind = text.substr(owner + kCollisionOwner.size());
  text = text.substr(0, owner);
  const size_t middle = text.rfind(kCollisionMiddle);
  if (middle == std::string_view::npos || middle < kCollisionPrefix.size()) return std::nullopt;
  std::string_view requested_kind = text.substr(middle + kCollisionMiddle.size());
  std::string_view name = text.substr(kCollisionPrefix.size(), middle - kCollisionPrefix.size());
  if (requested_kind.find(' ') != std::string_view::npos ||
      existing_kind.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  return CrossKindProcessNameCollision{std::string(name), std::string(requested_kind),
                                       std::string(existing_kind)};
}

DbResult<std::optional<CrossKindProcessNameCollision>> lookup_cross_kind_name_collision(
    sqlite::Connection& connection, int64_t project_id, std::string_view name,
    std::string_view requested_kind, std::optional<int64_t> ignore_process_id) {
  // A command collides with every other kind; every other kind only with a command.
  auto existing = connection.query_optional<std::string>(
      "SELECT kind FROM processes WHERE project_id = ?1 AND name = ?2 "
      "AND (?3 IS NULL OR id <> ?3) "
      "AND CASE WHEN ?4 = 'command' THEN kind <> 'command' ELSE kind = 'command' END "
      "ORDER BY id LIMIT 1",
      project_id, name, ignore_process_id, requested_kind);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) return std::optional<CrossKindProcessNameCollision>{};
  return std::optional<CrossKindProcessNameCollision>{CrossKindProcessNameCollision{
      std::string(name), std::string(requested_kind), std::move(**existing)}};
}

DbResult<void> find_cross_kind_name_collision(sqlite::Connection& connection, int64_t project_id,
                                              std::string_view name,
                                              std::string_view requested_kind,
                                              std::optional<int64_t> ignore_process_id) {
  auto collision = lookup_cross_kind_name_collision(connection, project_id, name, requested_kind,
                                                    ignore_process_id);
  if (!collision) return std::unexpected(collision.error());
  if (*collision) return std::unexpected(ProcessDatabaseError::database((*collision)->display()));
  return {};
}

DbResult<int64_t> end_of_project_position(sqlite::Connection& connection, int64_t project_id) {
  auto position = connection.query_scalar<int64_t>(
      "SELECT COALESCE(MAX(position), -1000) + 1000 FROM processes WHERE project_id = ?1",
      project_id);
  if (!position) return std::unexpected(position.error());
  return *position;
}

DbResult<int64_t> place_before_process(sqlite::Connection& connection, int64_t project_id,
                                       int64_t anchor_process_id) {
  return place_next_to(connection, project_id, anchor_process_id, true);
}

DbResult<int64_t> place_after_process(sqlite::Connection& connection, int64_t project_id,
                                      int64_t anchor_process_id) {
  return place_next_to(connection, project_id, anchor_process_id, false);
}

DbResult<void> renumber_process_positions(sqlite::Connection& connection, int64_t project_id) {
  auto ids = connection.query_all(
      "SELECT id FROM processes WHERE project_id = ?1 ORDER BY position ASC, name ASC, id ASC",
      [](const sqlite::Statement& row) { return row.column_int64(0); }, project_id);
  if (!ids) return std::unexpected(ids.error());
  auto update = connection.prepare("UPDATE processes SET position = ?1 WHERE id = ?2");
  if (!update) return std::unexpected(update.error());
  int64_t position = 0;
  for (int64_t id : *ids) {
    if (auto bound = update->bind_all(position, id); !bound) return std::unexpected(bound.error());
    if (auto ran = update->run(); !ran) return std::unexpected(ran.error());
    if (auto reset = update->reset(); !reset) return std::unexpected(reset.error());
    position += kPositionStep;
  }
  return {};
}

DbResult<std::string> next_available_process_name(sqlite::Connection& connection,
                                                  int64_t project_id, std::string_view base,
                                                  uint32_t first_index) {
  auto probe = connection.prepare(
      "SELECT 1 FROM processes WHERE project_id = ?1 AND name = ?2 AND kind = 'command' LIMIT 1");
  if (!probe) return std::unexpected(probe.error());
  for (uint32_t index = first_index;; ++index) {
    std::string candidate = index == 1 ? std::string(base) : fmt::format("{} {}", base, index);
    if (auto bound = probe->bind_all(project_id, candidate); !bound) {
      return std::unexpected(bound.error());
    }
    auto taken = probe->step();
    if (!taken) return std::unexpected(taken.error());
    if (auto reset = probe->reset(); !reset) return std::unexpected(reset.error());
    if (!*taken) return candidate;
    if (index == std::numeric_limits<uint32_t>::max()) {
      return std::unexpected(ProcessDatabaseError::validation(
          fmt::format("No automatic process name is available for '{}'", base)));
    }
  }
}

DbResult<std::string> next_terminal_name(ProcessDatabase& database, int64_t project_id) {
  return with_process_database(database, [&](sqlite::Connection& connection) {
    return next_available_process_name(connection, project_id, "Terminal", 1);
  });
}

DbResult<int64_t> create_agent_process_row(ProcessDatabase& database, int64_t project_id,
                                           std::string_view name, std::string_view command,
                                           int64_t agent_tool_id,
                                           std::optional<int64_t> agent_tool_installation_id,
                                           ProcessPlacement placement) {
  return create_row(database, [&](sqlite::Connection& connection) -> DbResult<int64_t> {
    if (auto free = find_cross_kind_name_collision(connection, project_id, name, "agent", {});
        !free) {
      return std::unexpected(free.error());
    }
    auto position = placed_position(connection, project_id, placement);
    if (!position) return std::unexpected(position.error());
    auto inserted = connection.execute(
        "INSERT INTO processes (project_id, name, command, auto_start, auto_restart, in_yml, "
        "trusted, kind, agent_tool_id, agent_tool_installation_id, position) "
        "VALUES (?1, ?2, ?3, 0, 0, 0, 1, 'agent', ?4, ?5, ?6)",
        project_id, name, command, agent_tool_id, agent_tool_installation_id, *position);
    if (!inserted) return std::unexpected(inserted.error());
    return connection.last_insert_rowid();
  });
}

DbResult<int64_t> create_terminal_process_row(ProcessDatabase& database, int64_t project_id,
                                              std::string_view name, std::string_view command,
                                              ProcessPlacement placement) {
  return create_row(database, [&](sqlite::Connection& connection) -> DbResult<int64_t> {
    if (auto free = find_cross_kind_name_collision(connection, project_id, name, "terminal", {});
        !free) {
      return std::unexpected(free.error());
    }
    auto position = placed_position(connection, project_id, placement);
    if (!position) return std::unexpected(position.error());
    auto inserted = connection.execute(
        "INSERT INTO processes (project_id, name, command, auto_start, auto_restart, in_yml, "
        "trusted, kind, position) VALUES (?1, ?2, ?3, 0, 0, 0, 1, 'terminal', ?4)",
        project_id, name, command, *position);
    if (!inserted) return std::unexpected(inserted.error());
    return connection.last_insert_rowid();
  });
}

DbResult<int64_t> create_universal_agent_process_row(ProcessDatabase& database, int64_t project_id,
                                                     std::string_view name,
                                                     std::string_view command) {
  return create_row(database, [&](sqlite::Connection& connection) -> DbResult<int64_t> {
    if (auto free =
            find_cross_kind_name_collision(connection, project_id, name, "universal_agent", {});
        !free) {
      return std::unexpected(free.error());
    }
    auto inserted = connection.execute(
        "INSERT INTO processes (project_id, name, command, auto_start, auto_restart, in_yml, "
        "trusted, kind, position) "
        "SELECT ?1, ?2, ?3, 0, 0, 0, 1, 'universal_agent', COALESCE(MAX(position), -1000) + 1000 "
        "FROM processes WHERE project_id = ?1",
        project_id, name, command);
    if (!inserted) return std::unexpected(inserted.error());
    return connection.last_insert_rowid();
  });
}

}  // namespace plax
