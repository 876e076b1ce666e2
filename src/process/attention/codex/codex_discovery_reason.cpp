#include "process/attention/codex/codex_discovery_reason.hpp"

namespace plax::attention {

std::string_view codex_discovery_reason_name(CodexDiscoveryReason reason) {
  switch (reason) {
    case CodexDiscoveryReason::WaitingForRollout:
      return "waiting_for_rollout";
    case CodexDiscoveryReason::MetadataIncomplete:
      return "metadata_incomplete";
    case CodexDiscoveryReason::ApiUnavailable:
      return "api_unavailable";
    case CodexDiscoveryReason::FileAcquisitionUnavailable:
      return "file_acquisition_unavailable";
    case CodexDiscoveryReason::TooManyFileDescriptors:
      return "too_many_file_descriptors";
    case CodexDiscoveryReason::UnsafePath:
      return "unsafe_path";
    case CodexDiscoveryReason::FileIntegrityChanged:
      return "file_integrity_changed";
    case CodexDiscoveryReason::MetadataMalformed:
      return "metadata_malformed";
    case CodexDiscoveryReason::MetadataOversized:
      return "metadata_oversized";
    case CodexDiscoveryReason::InvalidRootMetadata:
      return "invalid_root_metadata";
    case CodexDiscoveryReason::MultipleRoots:
      return "multiple_roots";
    case CodexDiscoveryReason::ProviderIdentityUnavailable:
      return "provider_identity_unavailable";
    case CodexDiscoveryReason::CandidateChanged:
      return "candidate_changed";
    case CodexDiscoveryReason::CompetingLaunch:
      return "competing_launch";
  }
  return "waiting_for_rollout";
}

}  // namespace plax::attention
