#include "process/attention/observations/process_row_session_store.hpp"

#include "process/attention/observations/agent_launch_descriptor.hpp"
#include "process/supervision/launch_rows/agent_runtime_identity.hpp"

namespace plax {
namespace {

constexpr std::string_view kGone = "process database is gone";

}  // namespace

bool ProcessRowSessionStore::available() { return !database_.expired(); }

std::expected<bool, std::string> ProcessRowSessionStore::persist_session_identity(
    int64_t process_id, const std::string& session_id, const AgentLaunchDescriptor& descriptor) {
  const auto identity = parse_agent_launch_descriptor(descriptor);
  if (!identity) return std::unexpected(std::string("malformed agent launch descriptor"));
  const auto database = database_.lock();
  if (!database) return std::unexpected(std::string(kGone));
  auto written = persist_agent_session_id(*database, process_id, session_id, *identity);
  if (!written) return std::unexpected(written.error().display());
  return *written;
}

std::expected<void, SessionRejectionReason> ProcessRowSessionStore::confirm_session_identity(
    int64_t process_id, const AgentLaunchDescriptor& descriptor) {
  const auto identity = parse_agent_launch_descriptor(descriptor);
  if (!identity) return std::unexpected(SessionRejectionReason::DurableIdentityChanged);
  return validate_agent_resume_identity(database_, process_id, identity);
}

std::expected<bool, std::string> ProcessRowSessionStore::reconcile_session_identity(
    int64_t process_id, const std::string& session_id) {
  const auto database = database_.lock();
  if (!database) return std::unexpected(std::string(kGone));
  auto changed =
      with_process_database(*database, [&](sqlite::Connection& connection) -> DbResult<int64_t> {
        auto updated = connection.execute(
            "UPDATE processes SET last_session_id = ?1 "
            "WHERE id = ?2 AND last_session_id IS NOT ?1",
            session_id, process_id);
        if (!updated) return std::unexpected(updated.error());
        return *updated;
      });
  if (!changed) return std::unexpected(changed.error().display());
  return *changed > 0;
}

std::expected<void, std::string> ProcessRowSessionStore::persist_resume_on_launch(
    int64_t process_id, bool value) {
  const auto database = database_.lock();
  if (!database) return std::unexpected(std::string(kGone));
  auto written = set_resume_on_launch(*database, process_id, value);
  if (!written) return std::unexpected(written.error().display());
  return {};
}

}  // namespace plax
