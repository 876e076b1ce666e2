#pragma once

// What an agent process is launched as: its command, agent tool and agent tool installation,
// read from the `processes`, `agent_tools` and `agent_tool_installations` rows. The identity
// captured at launch is kept with the run; a saved session is only trusted while a fresh read
// still gives the same identity.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/sqlite.hpp"
#include "db/process_database.hpp"
#include "process/instance/session_identity/session_observation.hpp"

namespace plax {

/// The `agent_tools` row an agent process names.
struct AgentToolIdentityRow {
  std::string command;
  std::string default_args;
  std::string tool_type;
  std::string tool_type_mode;
  friend bool operator==(const AgentToolIdentityRow&, const AgentToolIdentityRow&) = default;
};

/// The `agent_tool_installations` row an agent process is launched through.
struct AgentInstallationIdentityRow {
  int64_t agent_tool_id = 0;
  std::string command;
  std::string default_args;
  friend bool operator==(const AgentInstallationIdentityRow&,
                         const AgentInstallationIdentityRow&) = default;
};

/// Two identities are the same launch only when every field, rows included, is equal.
struct AgentRuntimeIdentity {
  std::optional<int64_t> agent_tool_id;
  std::optional<int64_t> agent_tool_installation_id;
  std::string command;
  std::optional<AgentToolIdentityRow> tool;
  std::optional<AgentInstallationIdentityRow> installation;
  friend bool operator==(const AgentRuntimeIdentity&, const AgentRuntimeIdentity&) = default;
};

/// Which installation a read looks up: the one the process row names, none, or a given one.
class InstallationOverride {
 public:
  /// The row's own `agent_tool_installation_id`.
  static InstallationOverride from_row() { return InstallationOverride(false, std::nullopt); }
  /// The launch resolved an installation (or resolved that there is none).
  static InstallationOverride given(std::optional<int64_t> id) {
    return InstallationOverride(true, id);
  }

  bool passed() const { return passed_; }
  const std::optional<int64_t>& id() const { return id_; }

 private:
  InstallationOverride(bool passed, std::optional<int64_t> id) : passed_(passed), id_(id) {}
  bool passed_;
  std::optional<int64_t> id_;
};

/// The identity of `process_id` on a connection the caller holds; absent when there is no
/// such process or it is not exactly an "agent". A command override replaces the row's
/// command; a missing tool or installation row leaves that row absent.
DbResult<std::optional<AgentRuntimeIdentity>> read_agent_runtime_identity(
    sqlite::Connection& connection, int64_t process_id,
    const std::optional<std::string>& command_override = std::nullopt,
    const InstallationOverride& installation = InstallationOverride::from_row());

/// Whether a saved session may be resumed under `launch_identity`: valid, or one of
/// `MissingDurableIdentity`, `PersistenceUnavailable` (the database's owner is gone),
/// `PersistenceFailed` (logged) and `DurableIdentityChanged`. Never an error of its own.
std::expected<void, SessionRejectionReason> validate_agent_resume_identity(
    const std::weak_ptr<ProcessDatabase>& database, int64_t process_id,
    const std::optional<AgentRuntimeIdentity>& launch_identity);

/// Writes `session_id` as the process's saved session when, inside one immediate
/// transaction, the process still has `launch_identity`. False (committed, nothing written)
/// when the identity changed; an error only when the database failed.
DbResult<bool> persist_agent_session_id(ProcessDatabase& database, int64_t process_id,
                                        std::string_view session_id,
                                        const AgentRuntimeIdentity& launch_identity);

/// Whether `session_id` is the process's saved session.
DbResult<bool> is_persisted_agent_session(ProcessDatabase& database, int64_t process_id,
                                          std::string_view session_id);

/// Sets `resume_on_launch` of an agent process; false when no agent row has that id.
DbResult<bool> set_resume_on_launch(ProcessDatabase& database, int64_t process_id, bool resume);

}  // namespace plax
