#pragma once

// The one error type of the agent-channels store and of every operation over it.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "common/sqlite.hpp"

namespace plax::agent_channels {

/// Why the migration runner of agent-channels.db stopped.
class AgentChannelsMigrationError {
 public:
  enum class Kind { Sql, PreReleaseProjectSync };

  static AgentChannelsMigrationError sql(sqlite::Error error) {
    return AgentChannelsMigrationError(Kind::Sql, std::move(error));
  }
  static AgentChannelsMigrationError pre_release_project_sync() {
    return AgentChannelsMigrationError(Kind::PreReleaseProjectSync, {});
  }

  Kind kind() const { return kind_; }
  /// The SQLite failure of a `Sql` error.
  const sqlite::Error& sql_error() const { return sql_; }
  std::string display() const;

 private:
  AgentChannelsMigrationError(Kind kind, sqlite::Error error)
      : kind_(kind), sql_(std::move(error)) {}
  Kind kind_;
  sqlite::Error sql_;
};

class AgentChannelsError {
 public:
  enum class Kind {
    InvalidInput,
    ScratchpadRevisionMismatch,
    ScratchpadAlreadyExists,
    NotFound,
    Unavailable,
    ConnectionQuarantined,
    Internal,
    Sql,
    Json,
    Migration,
  };

  static AgentChannelsError invalid_input(std::string text) {
    return AgentChannelsError(Kind::InvalidInput, std::move(text));
  }
  static AgentChannelsError scratchpad_revision_mismatch(int64_t scratchpad_id,
                                                         int64_t expected_revision,
                                                         int64_t current_revision);
  static AgentChannelsError scratchpad_already_exists(int64_t scratchpad_id, int64_t revision);
  static AgentChannelsError not_found(std::string text) {
    return AgentChannelsError(Kind::NotFound, std::move(text));
  }
  static AgentChannelsError unavailable(std::string text) {
    return AgentChannelsError(Kind::Unavailable, std::move(text));
  }
  static AgentChannelsError connection_quarantined() {
    return AgentChannelsError(Kind::ConnectionQuarantined, {});
  }
  static AgentChannelsError internal(std::string text) {
    return AgentChannelsError(Kind::Internal, std::move(text));
  }
  /// Holds the SQLite failure as it stands; use `map_agent_channels_sql_error` for SQL results.
  static AgentChannelsError sql(sqlite::Error error);
  /// A JSON failure; `line` and `column` are 0 when the position is unknown.
  static AgentChannelsError json(std::string message, uint64_t line = 0, uint64_t column = 0);
  static AgentChannelsError migration(AgentChannelsMigrationError error);

  Kind kind() const { return kind_; }
  /// The text of InvalidInput, NotFound, Unavailable, Internal and Json.
  const std::string& text() const { return text_; }
  const sqlite::Error& sql_error() const { return sql_; }
  const AgentChannelsMigrationError* migration_error() const {
    return std::get_if<AgentChannelsMigrationError>(&detail_);
  }
  int64_t scratchpad_id() const { return numbers_[0]; }
  int64_t expected_revision() const { return numbers_[1]; }
  int64_t current_revision() const { return numbers_[2]; }
  int64_t revision() const { return numbers_[1]; }

  /// The fixed display text of the variant.
  std::string display() const;
  /// The variant's name and its fields, for logs and test output.
  std::string debug() const;

 private:
  AgentChannelsError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  sqlite::Error sql_;
  int64_t numbers_[3] = {0, 0, 0};
  uint64_t json_line_ = 0;
  uint64_t json_column_ = 0;
  std::variant<std::monostate, AgentChannelsMigrationError> detail_;
};

template <typename T>
using AgentResult = std::expected<T, AgentChannelsError>;

/// The abort text of the deleted-project triggers.
inline constexpr std::string_view kProjectDeletedAbort = "agent_channels_project_deleted";

/// Converts a SQLite failure: a deleted-project trigger abort becomes NotFound, the rest Sql.
AgentChannelsError map_agent_channels_sql_error(sqlite::Error error);

/// A failed row read, as the database library reports a value it cannot convert.
sqlite::Error column_conversion_error(int column, std::string_view cause);

}  // namespace plax::agent_channels
