#pragma once

// The durable record of programmatic terminal input: a row written before any byte is
// sent, settled once afterwards, and pruned by age and per-target caps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"

namespace plax {

/// Where the input came from (`surface`).
enum class McpInputSurface { Mcp, Http, Routine, App, Timer };
/// What kind of input it is (`input_kind`).
enum class McpInputKind { Message, Interaction, Raw };
/// How a write ended; a row before that is "attempted".
enum class McpInputSettledStatus { Delivered, Undelivered, Uncertain, Rejected };

std::string_view mcp_input_surface_text(McpInputSurface surface);
std::string_view mcp_input_kind_text(McpInputKind kind);
std::string_view mcp_input_settled_status_text(McpInputSettledStatus status);

/// Retention of audit rows.
inline constexpr int64_t kMcpInputAuditMaxAgeMs = 604'800'000;
inline constexpr int64_t kMcpInputAuditRejectedCap = 32;
inline constexpr int64_t kMcpInputAuditOtherCap = 128;
/// An attempted row younger than this is never removed by the cap.
inline constexpr int64_t kMcpInputAuditAttemptedGraceMs = 3'600'000;
inline constexpr size_t kMcpInputAuditPrefixBytes = 4096;

/// What the input-delivery layer records about one write.
struct McpInputAuditEntry {
  int64_t target_process_id = 0;
  int64_t project_id = 0;
  McpInputSurface surface = McpInputSurface::Mcp;
  std::string actor_id;
  std::optional<int64_t> actor_process_id;
  std::optional<uint64_t> delivery_id;
  McpInputKind input_kind = McpInputKind::Message;
  bool submit = false;
  /// The payload bytes; only their length is kept unless `keep_payload_prefix`.
  std::string_view payload;
  /// Set only for agent-directed messages: raw bytes and answers may be passwords.
  bool keep_payload_prefix = false;
};

/// The current time in Unix-epoch milliseconds; a clock before 1970 counts as 0.
int64_t audit_clock_now_ms();

/// Records a write: "attempted" without a settled status, else settled at once. Returns
/// the row id, or nothing when the target process does not exist.
DbResult<std::optional<int64_t>> insert_mcp_input_audit(
    ProcessDatabase& database, const McpInputAuditEntry& entry,
    std::optional<McpInputSettledStatus> settled_status, const std::optional<std::string>& reason);

/// Settles an "attempted" row once; false when there was none to settle.
DbResult<bool> update_mcp_input_audit(ProcessDatabase& database, int64_t audit_id,
                                      McpInputSettledStatus status,
                                      uint64_t bytes_delivered_at_least,
                                      const std::optional<std::string>& reason);

/// Deletes rows past the age limit (every target) and beyond the target's caps, on the
/// caller's open transaction.
DbResult<void> prune_mcp_input_audit(sqlite::Connection& connection, int64_t target_process_id,
                                     int64_t now_ms);

}  // namespace plax
