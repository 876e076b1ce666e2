#include "db/mcp_input_audit.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "common/utc_time.hpp"
#include "db/self_checked_access.hpp"

namespace plax {

namespace {

constexpr uint64_t kSqliteIntegerMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

int64_t saturating_minus(int64_t value, int64_t amount) {
  int64_t result = 0;
  if (__builtin_sub_overflow(value, amount, &result)) return std::numeric_limits<int64_t>::min();
  return result;
}

}  // namespace

std::string_view mcp_input_surface_text(McpInputSurface surface) {
  switch (surface) {
    case McpInputSurface::Mcp:
      return "mcp";
    case McpInputSurface::Http:
      return "http";
    case McpInputSurface::Routine:
      return "routine";
    case McpInputSurface::App:
      return "app";
    case McpInputSurface::Timer:
      return "timer";
  }
  return "mcp";
}

std::string_view mcp_input_kind_text(McpInputKind kind) {
  switch (kind) {
    case McpInputKind::Message:
      return "message";
    case McpInputKind::Interaction:
      return "interaction";
    case McpInputKind::Raw:
      return "raw";
  }
  return "raw";
}

std::string_view mcp_input_settled_status_text(McpInputSettledStatus status) {
  switch (status) {
    case McpInputSettledStatus::Delivered:
      return "delivered";
    case McpInputSettledStatus::Undelivered:
      return "undelivered";
    case McpInputSettledStatus::Uncertain:
      return "uncertain";
    case McpInputSettledStatus::Rejected:
      return "rejected";
  }
  return "uncertain";
}

int64_t audit_clock_now_ms() { return std::max<int64_t>(0, unix_millis_now()); }

DbResult<std::optional<int64_t>> insert_mcp_input_audit(
    ProcessDatabase& database, const McpInputAuditEntry& entry,
    std::optional<McpInputSettledStatus> settled_status, const std::optional<std::string>& reason) {
  if (entry.payload.size() > kSqliteIntegerMax) {
    return std::unexpected(
        ProcessDatabaseError::validation("MCP input length exceeds SQLite range"));
  }
  if (entry.delivery_id && *entry.delivery_id > kSqliteIntegerMax) {
    return std::unexpected(ProcessDatabaseError::validation("Delivery ID exceeds SQLite range"));
  }
  const std::optional<int64_t> delivery_id =
      entry.delivery_id ? std::optional<int64_t>(static_cast<int64_t>(*entry.delivery_id))
                        : std::nullopt;
  const size_t prefix_length =
      entry.keep_payload_prefix ? std::min(entry.payload.size(), kMcpInputAuditPrefixBytes) : 0;
  const std::span<const uint8_t> prefix(reinterpret_cast<const uint8_t*>(entry.payload.data()),
                                        prefix_length);
  const int64_t now = audit_clock_now_ms();
  const std::string_view status =
      settled_status ? mcp_input_settled_status_text(*settled_status) : "attempted";
  const std::optional<int64_t> settled_at =
      settled_status ? std::optional<int64_t>(now) : std::nullopt;

  return with_self_checked_database(database, [&](sqlite::Connection& connection) {
    return sqlite::with_transaction(
        connection, sqlite::TransactionKind::Immediate,
        [&](sqlite::Connection& open) -> DbResult<std::optional<int64_t>> {
          // Selecting through the target's row inserts nothing when the target is gone.
          auto inserted = open.execute(
              "INSERT INTO mcp_input_audit (target_process_id, project_id, surface, actor_id, "
              "actor_process_id, delivery_id, input_kind, submit, payload_prefix, payload_length, "
              "status, reason, created_at_epoch_ms, settled_at_epoch_ms) "
              "SELECT id, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14 "
              "FROM processes WHERE id = ?1",
              entry.target_process_id, entry.project_id, mcp_input_surface_text(entry.surface),
              entry.actor_id, entry.actor_process_id, delivery_id,
              mcp_input_kind_text(entry.input_kind), entry.submit, prefix,
              static_cast<int64_t>(entry.payload.size()), status, reason, now, settled_at);
          if (!inserted) return std::unexpected(inserted.error());
          if (*inserted == 0) return std::optional<int64_t>{};
          const int64_t id = open.last_insert_rowid();
          if (auto pruned = prune_mcp_input_audit(open, entry.target_process_id, now); !pruned) {
            return std::unexpected(pruned.error());
          }
          return std::optional<int64_t>{id};
        });
  });
}

DbResult<bool> update_mcp_input_audit(ProcessDatabase& database, int64_t audit_id,
                                      McpInputSettledStatus status,
                                      uint64_t bytes_delivered_at_least,
                                      const std::optional<std::string>& reason) {
  if (bytes_delivered_at_least > kSqliteIntegerMax) {
    return std::unexpected(
        ProcessDatabaseError::validation("Delivered byte count exceeds SQLite range"));
  }
  const int64_t now = audit_clock_now_ms();
  return with_self_checked_database(database, [&](sqlite::Connection& connection) {
    return sqlite::with_transaction(
        connection, sqlite::TransactionKind::Immediate,
        [&](sqlite::Connection& open) -> DbResult<bool> {
          auto target = open.query_optional<int64_t>(
              "UPDATE mcp_input_audit SET status = ?2, bytes_delivered_at_least = ?3, reason = ?4, "
              "settled_at_epoch_ms = ?5 WHERE id = ?1 AND status = 'attempted' "
              "RETURNING target_process_id",
              audit_id, mcp_input_settled_status_text(status),
              static_cast<int64_t>(bytes_delivered_at_least), reason, now);
          if (!target) return std::unexpected(target.error());
          if (!*target) return false;
          if (auto pruned = prune_mcp_input_audit(open, **target, now); !pruned) {
            return std::unexpected(pruned.error());
          }
          return true;
        });
  });
}

DbResult<void> prune_mcp_input_audit(sqlite::Connection& connection, int64_t target_process_id,
                                     int64_t now_ms) {
  auto aged = connection.execute("DELETE FROM mcp_input_audit WHERE created_at_epoch_ms < ?1",
                                 saturating_minus(now_ms, kMcpInputAuditMaxAgeMs));
  if (!aged) return std::unexpected(aged.error());
  auto rejected = connection.execute(
      "DELETE FROM mcp_input_audit WHERE target_process_id = ?1 AND status = 'rejected' "
      "AND id NOT IN (SELECT id FROM mcp_input_audit WHERE target_process_id = ?1 "
      "AND status = 'rejected' ORDER BY id DESC LIMIT ?2)",
      target_process_id, kMcpInputAuditRejectedCap);
  if (!rejected) return std::unexpected(rejected.error());
  auto others = connection.execute(
      "DELETE FROM mcp_input_audit WHERE target_process_id = ?1 AND status <> 'rejected' "
      "AND (status <> 'attempted' OR created_at_epoch_ms < ?2) "
      "AND id NOT IN (SELECT id FROM mcp_input_audit WHERE target_process_id = ?1 "
      "AND status <> 'rejected' ORDER BY id DESC LIMIT ?3)",
      target_process_id, saturating_minus(now_ms, kMcpInputAuditAttemptedGraceMs),
      kMcpInputAuditOtherCap);
  if (!others) return std::unexpected(others.error());
  return {};
}

}  // namespace plax
