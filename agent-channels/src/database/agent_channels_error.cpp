#include "database/agent_channels_error.hpp"

#include <fmt/format.h>

namespace plax::agent_channels {

std::string AgentChannelsMigrationError::display() const {
  switch (kind_) {
    case Kind::Sql:
      return sql_.display();
    case Kind::PreReleaseProjectSync:
      return "this database was created by a pre-release sync build; delete its app-data "
             "directory";
  }
  return {};
}

AgentChannelsError AgentChannelsError::scratchpad_revision_mismatch(int64_t scratchpad_id,
                                                                    int64_t expected_revision,
                                                                    int64_t current_revision) {
  AgentChannelsError error(Kind::ScratchpadRevisionMismatch, {});
  error.numbers_[0] = scratchpad_id;
  error.numbers_[1] = expected_revision;
  error.numbers_[2] = current_revision;
  return error;
}

AgentChannelsError AgentChannelsError::scratchpad_already_exists(int64_t scratchpad_id,
                                                                 int64_t revision) {
  AgentChannelsError error(Kind::ScratchpadAlreadyExists, {});
  error.numbers_[0] = scratchpad_id;
  error.numbers_[1] = revision;
  return error;
}

AgentChannelsError AgentChannelsError::sql(sqlite::Error error) {
  AgentChannelsError result(Kind::Sql, {});
  result.sql_ = std::move(error);
  return result;
}

AgentChannelsError AgentChannelsError::json(std::string message, uint64_t line, uint64_t column) {
  AgentChannelsError error(Kind::Json, std::move(message));
  error.json_line_ = line;
  error.json_column_ = column;
  return error;
}

AgentChannelsError AgentChannelsError::migration(AgentChannelsMigrationError migration) {
  AgentChannelsError error(Kind::Migration, {});
  error.detail_ = std::move(migration);
  return error;
}

std::string AgentChannelsError::display() const {
  switch (kind_) {
    case Kind::InvalidInput:
    case Kind::NotFound:
      return text_;
    case Kind::ScratchpadRevisionMismatch:
      return fmt::format("scratchpad {} revision mismatch: expected {}, current {}", numbers_[0],
                         numbers_[1], numbers_[2]);
    case Kind::ScratchpadAlreadyExists:
      return fmt::format("scratchpad {} already exists at revision {}", numbers_[0], numbers_[1]);
    case Kind::Unavailable:
      return "Agent channels unavailable: " + text_;
    case Kind::ConnectionQuarantined:
      return "Agent channels unavailable: connection quarantined after unresolved transaction";
    case Kind::Internal:
      return "Agent channels internal error: " + text_;
    case Kind::Sql:
      return sql_.display();
    case Kind::Json:
      if (json_line_ == 0) return text_;
      return fmt::format("{} at line {} column {}", text_, json_line_, json_column_);
    case Kind::Migration:
      return std::get<AgentChannelsMigrationError>(detail_).display();
  }
  return {};
}

std::string AgentChannelsError::debug() const {
  switch (kind_) {
    case Kind::InvalidInput:
      return fmt::format("InvalidInput({:?})", text_);
    case Kind::ScratchpadRevisionMismatch:
      return fmt::format(
          "ScratchpadRevisionMismatch {{ scratchpad_id: {}, expected_revision: {}, "
          "current_revision: {} }}",
          numbers_[0], numbers_[1], numbers_[2]);
    case Kind::ScratchpadAlreadyExists:
      return fmt::format("ScratchpadAlreadyExists {{ scratchpad_id: {}, revision: {} }}",
                         numbers_[0], numbers_[1]);
    case Kind::NotFound:
      return fmt::format("NotFound({:?})", text_);
    case Kind::Unavailable:
      return fmt::format("Unavailable({:?})", text_);
    case Kind::ConnectionQuarantined:
      return "ConnectionQuarantined";
    case Kind::Internal:
      return fmt::format("Internal({:?})", text_);
    case Kind::Sql:
      return fmt::format("Sql {{ code: {}, message: {:?} }}", sql_.code, sql_.message);
    case Kind::Json:
      return fmt::format("Json({:?})", display());
    case Kind::Migration: {
      const auto& migration = std::get<AgentChannelsMigrationError>(detail_);
      if (migration.kind() == AgentChannelsMigrationError::Kind::PreReleaseProjectSync) {
        return "Migration(PreReleaseProjectSync)";
      }
      return fmt::format("Migration(Sql {{ code: {}, message: {:?} }})", migration.sql_error().code,
                         migration.sql_error().message);
    }
  }
  return {};
}

AgentChannelsError map_agent_channels_sql_error(sqlite::Error error) {
  if (error.message.find(kProjectDeletedAbort) != std::string::npos) {
    return AgentChannelsError::not_found("Project has been permanently deleted");
  }
  return AgentChannelsError::sql(std::move(error));
}

sqlite::Error column_conversion_error(int column, std::string_view cause) {
  return sqlite::Error{SQLITE_MISMATCH,
                       fmt::format("Conversion error at column {}: {}", column, cause)};
}

}  // namespace plax::agent_channels
