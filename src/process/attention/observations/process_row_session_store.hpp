#pragma once

// The durable copy of each agent process's session: the `last_session_id` of its
// `processes` row, written only while the row still describes the launch that observed it.

#include <memory>

#include "db/process_database.hpp"
#include "process/instance/session_identity/session_identity_store.hpp"

namespace plax {

class ProcessRowSessionStore final : public SessionIdentityStore {
 public:
  explicit ProcessRowSessionStore(std::weak_ptr<ProcessDatabase> database)
      : database_(std::move(database)) {}

  /// Whether the main database handle still exists.
  bool available() override;
  std::expected<bool, std::string> persist_session_identity(
      int64_t process_id, const std::string& session_id,
      const AgentLaunchDescriptor& descriptor) override;
  std::expected<void, SessionRejectionReason> confirm_session_identity(
      int64_t process_id, const AgentLaunchDescriptor& descriptor) override;
  std::expected<bool, std::string> reconcile_session_identity(
      int64_t process_id, const std::string& session_id) override;
  std::expected<void, std::string> persist_resume_on_launch(int64_t process_id,
                                                            bool value) override;

 private:
  std::weak_ptr<ProcessDatabase> database_;
};

}  // namespace plax
