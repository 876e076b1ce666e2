#include "account/library_detach_outbox.hpp"

#include <fmt/format.h>

#include <utility>

#include "db/checked_columns.hpp"

namespace plax {
namespace {

constexpr std::string_view kLoadSql = R"sql(
SELECT outbox.operation_id, outbox.library_generation, outbox.reason,
       outbox.local_account_step, outbox.remote_state, outbox.retry_count,
       outbox.next_retry_at, outbox.confirmed_at, outbox.request_digest,
       intent.principal_id, intent.desktop_device_id, outbox.remote_attempt,
       outbox.remote_expected_version, outbox.remote_observed_version,
       outbox.last_error_code, intent.device_authorization_version
FROM cloud_sync_account_library_detach_outbox AS outbox
JOIN cloud_sync_account_library_registration_intents AS intent
  ON intent.library_generation = outbox.library_generation
ORDER BY outbox.library_generation ASC
LIMIT ?1)sql";

constexpr int64_t kMaxVersion = 4294967295;

using RowResult = std::expected<LibraryDetachOutboxRow, AccountStoreError>;

AccountStoreError invalid(const LibraryDetachOutboxRow& row, std::string_view what) {
  return AccountStoreError::invalid_stored_value(
      fmt::format("library detach outbox row of generation {}: {}", row.library_generation, what));
}

std::optional<LibraryDetachReason> parse_reason(std::string_view text) {
  if (text == "user_unlink") return LibraryDetachReason::UserUnlink;
  if (text == "account_switch") return LibraryDetachReason::AccountSwitch;
  if (text == "server_device_revoked") return LibraryDetachReason::ServerDeviceRevoked;
  return std::nullopt;
}

std::optional<LibraryDetachRemoteState> parse_remote_state(std::string_view text) {
  if (text == "pending") return LibraryDetachRemoteState::Pending;
  if (text == "confirmed") return LibraryDetachRemoteState::Confirmed;
  if (text == "needs_attention") return LibraryDetachRemoteState::NeedsAttention;
  if (text == "abandoned") return LibraryDetachRemoteState::Abandoned;
  return std::nullopt;
}

bool is_version(int64_t value) { return value >= 1 && value <= kMaxVersion; }

/// Every column with its storage class checked; a wrong class is a database error.
struct RawRow {
  std::string operation_id;
  int64_t library_generation = 0;
  std::string reason;
  std::string local_account_step;
  std::string remote_state;
  int64_t retry_count = 0;
  std::optional<int64_t> next_retry_at;
  std::optional<int64_t> confirmed_at;
  sqlite::Blob request_digest;
  std::string principal_id;
  std::string desktop_device_id;
  int64_t remote_attempt = 0;
  std::optional<int64_t> remote_expected_version;
  std::optional<int64_t> remote_observed_version;
  std::optional<std::string> last_error_code;
  int64_t device_authorization_version = 0;
};

sqlite::Result<sqlite::Blob> read_blob(const sqlite::Statement& row, int index) {
  if (sqlite3_column_type(row.raw(), index) != SQLITE_BLOB) {
    return std::unexpected(db_columns::invalid_column_type(row, index));
  }
  return row.column_blob(index);
}

sqlite::Result<RawRow> read_raw_row(const sqlite::Statement& row) {
  using namespace db_columns;
  RawRow raw;
  auto take = [](auto result, auto& into) -> sqlite::Result<void> {
    if (!result) return std::unexpected(result.error());
    into = std::move(*result);
    return {};
  };
  for (auto step : {
           take(read_text(row, 0), raw.operation_id),
           take(read_int64(row, 1), raw.library_generation),
           take(read_text(row, 2), raw.reason),
           take(read_text(row, 3), raw.local_account_step),
           take(read_text(row, 4), raw.remote_state),
           take(read_int64(row, 5), raw.retry_count),
           take(read_optional_int64(row, 6), raw.next_retry_at),
           take(read_optional_int64(row, 7), raw.confirmed_at),
           take(read_blob(row, 8), raw.request_digest),
           take(read_text(row, 9), raw.principal_id),
           take(read_text(row, 10), raw.desktop_device_id),
           take(read_int64(row, 11), raw.remote_attempt),
           take(read_optional_int64(row, 12), raw.remote_expected_version),
           take(read_optional_int64(row, 13), raw.remote_observed_version),
           take(read_optional_text(row, 14), raw.last_error_code),
           take(read_int64(row, 15), raw.device_authorization_version),
       }) {
    if (!step) return std::unexpected(step.error());
  }
  return raw;
}

RowResult decode_row(RawRow raw) {
  LibraryDetachOutboxRow row;
  row.operation_id = std::move(raw.operation_id);
  row.library_generation = raw.library_generation;
  row.retry_count = raw.retry_count;
  row.next_retry_at = raw.next_retry_at;
  row.confirmed_at = raw.confirmed_at;
  row.principal_id = std::move(raw.principal_id);
  row.desktop_device_id = std::move(raw.desktop_device_id);

  auto reason = parse_reason(raw.reason);
  if (!reason) return std::unexpected(invalid(row, fmt::format("reason {:?}", raw.reason)));
  row.reason = *reason;

  if (raw.local_account_step != "pending" && raw.local_account_step != "done") {
    return std::unexpected(
        invalid(row, fmt::format("local account step {:?}", raw.local_account_step)));
  }
  row.local_account_step_done = raw.local_account_step == "done";

  auto state = parse_remote_state(raw.remote_state);
  if (!state) {
    return std::unexpected(invalid(row, fmt::format("remote state {:?}", raw.remote_state)));
  }
  row.remote_state = *state;

  if (raw.request_digest.size() != kLibraryDetachDigestBytes) {
    return std::unexpected(
        invalid(row, fmt::format("request digest of {} bytes", raw.request_digest.size())));
  }
  row.request_digest = std::move(raw.request_digest);

  if (raw.remote_attempt < 1 || raw.remote_attempt > 8) {
    return std::unexpected(invalid(row, fmt::format("remote attempt {}", raw.remote_attempt)));
  }
  row.remote_attempt = static_cast<uint8_t>(raw.remote_attempt);

  if (row.remote_attempt == 1) {
    if (raw.remote_expected_version) {
      return std::unexpected(invalid(row, "expected version at the first attempt"));
    }
    if (!is_version(raw.device_authorization_version)) {
      return std::unexpected(invalid(
          row, fmt::format("device authorization version {}", raw.device_authorization_version)));
    }
    row.expected_device_authorization_version =
        static_cast<uint32_t>(raw.device_authorization_version);
  } else {
    if (!raw.remote_expected_version) {
      return std::unexpected(invalid(row, "no expected version after the first attempt"));
    }
    if (!is_version(*raw.remote_expected_version)) {
      return std::unexpected(
          invalid(row, fmt::format("expected version {}", *raw.remote_expected_version)));
    }
    row.expected_device_authorization_version = static_cast<uint32_t>(*raw.remote_expected_version);
  }

  if (raw.remote_observed_version) {
    if (!is_version(*raw.remote_observed_version)) {
      return std::unexpected(
          invalid(row, fmt::format("observed version {}", *raw.remote_observed_version)));
    }
    row.remote_observed_version = static_cast<uint32_t>(*raw.remote_observed_version);
  }

  const bool attention_state = row.remote_state == LibraryDetachRemoteState::NeedsAttention ||
                               row.remote_state == LibraryDetachRemoteState::Abandoned;
  if (attention_state) {
    const std::string_view code =
        raw.last_error_code ? std::string_view(*raw.last_error_code) : std::string_view();
    if (code == "mismatch" && row.remote_observed_version) {
      row.attention = LibraryDetachAttention::Mismatch;
    } else if (code == "rejected" && !row.remote_observed_version) {
      row.attention = LibraryDetachAttention::Rejected;
    } else {
      return std::unexpected(invalid(
          row, fmt::format("attention without a matching error code ({:?}, observed version {})",
                           code, row.remote_observed_version ? "present" : "absent")));
    }
  } else if (row.remote_observed_version) {
    return std::unexpected(invalid(row, "observed version on a pending or confirmed row"));
  }
  return row;
}

}  // namespace

std::expected<std::vector<LibraryDetachOutboxRow>, AccountStoreError>
load_library_detach_outbox_rows(sqlite::Connection& connection) {
  auto statement = connection.prepare(kLoadSql);
  if (!statement) return std::unexpected(AccountStoreError::database(statement.error()));
  if (auto bound = statement->bind(1, kLibraryDetachOutboxRowLimit); !bound) {
    return std::unexpected(AccountStoreError::database(bound.error()));
  }
  std::vector<LibraryDetachOutboxRow> rows;
  while (true) {
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(AccountStoreError::database(has_row.error()));
    if (!*has_row) return rows;
    auto raw = read_raw_row(*statement);
    if (!raw) return std::unexpected(AccountStoreError::database(raw.error()));
    auto row = decode_row(std::move(*raw));
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
}

std::expected<LibraryDetachOutboxRow, AccountStoreError> find_library_detach_outbox_row(
    sqlite::Connection& connection, std::string_view operation_id) {
  auto rows = load_library_detach_outbox_rows(connection);
  if (!rows) return std::unexpected(rows.error());
  for (auto& row : *rows) {
    if (row.operation_id == operation_id) return std::move(row);
  }
  return std::unexpected(AccountStoreError::operation_not_found());
}

}  // namespace plax
