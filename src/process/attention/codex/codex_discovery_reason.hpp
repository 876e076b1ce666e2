#pragma once

// Why a Codex session discovery has not (yet) bound a session, by the names it reports.

#include <string_view>

namespace plax::attention {

enum class CodexDiscoveryReason {
  WaitingForRollout,
  MetadataIncomplete,
  ApiUnavailable,
  FileAcquisitionUnavailable,
  TooManyFileDescriptors,
  UnsafePath,
  FileIntegrityChanged,
  MetadataMalformed,
  MetadataOversized,
  InvalidRootMetadata,
  MultipleRoots,
  ProviderIdentityUnavailable,
  CandidateChanged,
  CompetingLaunch,
};

/// The serialised name: "waiting_for_rollout", "metadata_incomplete", ...
std::string_view codex_discovery_reason_name(CodexDiscoveryReason reason);

}  // namespace plax::attention
