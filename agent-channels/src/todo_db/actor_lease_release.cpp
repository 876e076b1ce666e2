#include "todo_db/actor_lease_release.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "todo_db/coordination_ids.hpp"

namespace plax::agent_channels {

namespace {

// The todo id of a "todo:<id>" key: an optional sign, then decimal digits.
std::optional<int64_t> todo_id_of_key(std::string_view key) {
  constexpr std::string_view kPrefix = "todo:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = key.substr(kPrefix.size());
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::string number = negative ? "-" + std::string(digits) : std::string(digits);
  int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<std::vector<LockLease>, std::string> release_actor_leases(
    const TodosChangedSink& emit, AgentChannelsStore& store,
    std::span<const std::string> actor_ids) {
  std::vector<std::string> actors;
  for (const std::string& raw : actor_ids) {
    auto id = validate_actor_id("actor_id", raw);
    if (!id) return std::unexpected(id.error().display());
    if (std::find(actors.begin(), actors.end(), *id) == actors.end()) actors.push_back(*id);
  }
  std::sort(actors.begin(), actors.end());
  auto released = with_agent_write_transaction(
      store, [&](sqlite::Connection& c) -> AgentResult<std::vector<LockLease>> {
        if (auto swept = expire_coordination_rows(c); !swept) return std::unexpected(swept.error());
        std::vector<LockLease> leases;
        for (const std::string& actor : actors) {
          auto rows = c.query_all(
              "SELECT project_id, lock_key, owner_actor_id, acquired_at, expires_at "
              "FROM lock_leases WHERE owner_actor_id = ?1 ORDER BY project_id, lock_key",
              lock_lease_from_row, actor);
          if (!rows) return std::unexpected(map_agent_channels_sql_error(rows.error()));
          for (auto& row : *rows) {
            if (!row) return std::unexpected(map_agent_channels_sql_error(row.error()));
            leases.push_back(std::move(*row));
          }
        }
        for (const std::string& actor : actors) {
          auto deleted = c.execute("DELETE FROM lock_leases WHERE owner_actor_id = ?1", actor);
          if (!deleted) return std::unexpected(map_agent_channels_sql_error(deleted.error()));
        }
        std::sort(leases.begin(), leases.end(), [](const LockLease& a, const LockLease& b) {
          return std::tie(a.project_id, a.lock_key, a.owner_actor_id) <
                 std::tie(b.project_id, b.lock_key, b.owner_actor_id);
        });
        return leases;
      });
  if (!released) return std::unexpected(released.error().display());

  std::map<int64_t, std::set<int64_t>> todo_locks;
  for (const LockLease& lease : *released) {
    if (auto todo_id = todo_id_of_key(lease.lock_key))
      todo_locks[lease.project_id].insert(*todo_id);
  }
  if (emit) {
    for (const auto& [project_id, ids] : todo_locks) {
      emit(TodosChanged{project_id, std::vector<int64_t>(ids.begin(), ids.end()), "lock_changed"});
    }
  }
  return std::move(*released);
}

}  // namespace plax::agent_channels
