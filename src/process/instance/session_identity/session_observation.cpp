#include "process/instance/session_identity/session_observation.hpp"

namespace plax {

std::string_view session_rejection_code(SessionRejectionReason reason) {
  switch (reason) {
    case SessionRejectionReason::Duplicate:
      return "duplicate";
    case SessionRejectionReason::Conflict:
      return "conflict";
    case SessionRejectionReason::InvalidSessionId:
      return "invalid_session_id";
    case SessionRejectionReason::WrongProvider:
      return "wrong_provider";
    case SessionRejectionReason::NotAgent:
      return "not_agent";
    case SessionRejectionReason::IneligibleLaunchMode:
      return "ineligible_launch_mode";
    case SessionRejectionReason::StaleRun:
      return "stale_run";
    case SessionRejectionReason::LifecycleFenced:
      return "lifecycle_fenced";
    case SessionRejectionReason::MissingDurableIdentity:
      return "missing_durable_identity";
    case SessionRejectionReason::DurableIdentityChanged:
      return "durable_identity_changed";
    case SessionRejectionReason::PersistenceUnavailable:
      return "persistence_unavailable";
    case SessionRejectionReason::PersistenceFailed:
      return "persistence_failed";
    case SessionRejectionReason::ExistingIdentityWithoutSource:
      return "existing_identity_without_source";
  }
  return "unknown";
}

}  // namespace plax
