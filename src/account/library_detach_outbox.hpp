#pragma once

// The outbox of pending detaches of this device's account library link, joined with the
// registration intent of the same library generation.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_store_error.hpp"
#include "common/sqlite.hpp"

namespace plax {

enum class LibraryDetachReason : uint8_t { UserUnlink, AccountSwitch, ServerDeviceRevoked };
enum class LibraryDetachRemoteState : uint8_t { Pending, Confirmed, NeedsAttention, Abandoned };
/// Why a detach needs attention: the device's authorization version moved, or the service
/// refused the detach.
enum class LibraryDetachAttention : uint8_t { Mismatch, Rejected };

inline constexpr size_t kLibraryDetachDigestBytes = 32;
/// Library generations run from 1 to 64 and occur in the outbox at most once each.
inline constexpr int64_t kLibraryDetachOutboxRowLimit = 64;

struct LibraryDetachOutboxRow {
  std::string operation_id;
  int64_t library_generation = 0;
  LibraryDetachReason reason = LibraryDetachReason::UserUnlink;
  bool local_account_step_done = false;
  LibraryDetachRemoteState remote_state = LibraryDetachRemoteState::Pending;
  int64_t retry_count = 0;
  std::optional<int64_t> next_retry_at;
  std::optional<int64_t> confirmed_at;
  std::vector<uint8_t> request_digest;
  std::string principal_id;
  std::string desktop_device_id;
  uint8_t remote_attempt = 1;
  /// The intent's device authorization version at attempt 1, the outbox's expected version
  /// after that.
  uint32_t expected_device_authorization_version = 1;
  std::optional<uint32_t> remote_observed_version;
  /// Kept only on a "needs_attention" or "abandoned" row.
  std::optional<LibraryDetachAttention> attention;
};

/// Every outbox row that has a registration intent, in ascending library generation (at most
/// 64). A database error, a column of the wrong storage type included, or
/// `InvalidStoredValue` when any row breaks the decoding rules; then no row is returned. An
/// open transaction on `connection` stays open.
std::expected<std::vector<LibraryDetachOutboxRow>, AccountStoreError>
load_library_detach_outbox_rows(sqlite::Connection& connection);

/// The row of `operation_id`, compared byte for byte. The load's error unchanged, or
/// `OperationNotFound`.
std::expected<LibraryDetachOutboxRow, AccountStoreError> find_library_detach_outbox_row(
    sqlite::Connection& connection, std::string_view operation_id);

}  // namespace plax
