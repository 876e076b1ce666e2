#pragma once

// What the session identity authority needs of the process table: the durable copy of
// each process's bound session.

#include <cstdint>
#include <expected>
#include <string>

#include "process/instance/session_identity/session_observation.hpp"

namespace plax {

class SessionIdentityStore {
 public:
  virtual ~SessionIdentityStore() = default;

  /// Whether the process table can be reached at all.
  virtual bool available() = 0;
  /// Writes `session_id` as the process's session when its durable launch is still
  /// `descriptor`: true when written, false when that launch has changed.
  virtual std::expected<bool, std::string> persist_session_identity(
      int64_t process_id, const std::string& session_id,
      const AgentLaunchDescriptor& descriptor) = 0;
  /// Confirms that the process's durable launch is still `descriptor`.
  virtual std::expected<void, SessionRejectionReason> confirm_session_identity(
      int64_t process_id, const AgentLaunchDescriptor& descriptor) = 0;
  /// Sets the persisted session to `session_id`: true when it changed.
  virtual std::expected<bool, std::string> reconcile_session_identity(
      int64_t process_id, const std::string& session_id) = 0;
  virtual std::expected<void, std::string> persist_resume_on_launch(int64_t process_id,
                                                                    bool value) = 0;
};

}  // namespace plax
