#include "process/attention/codex/rollout_candidate.hpp"

#include <sys/stat.h>

#include <vector>

#include "platform/unique_fd.hpp"
#include "process/attention/codex/codex_rollout_path.hpp"
#include "process/attention/evidence/path_equivalence.hpp"
#include "process/attention/session_files/session_file_checks.hpp"

namespace plax::attention {
namespace {

/// Whether the file is (still) private and the expected file; the reason when not.
std::optional<CodexDiscoveryReason> check_file(int fd, const OpenFileIdentity& identity) {
  if (!is_private_session_handle(fd)) return CodexDiscoveryReason::UnsafePath;
  if (!verify_rollout_identity(fd, identity)) return CodexDiscoveryReason::FileIntegrityChanged;
  return std::nullopt;
}

}  // namespace

RolloutReadOutcome open_rollout_candidate(
    const RolloutCandidate& candidate,
    const std::optional<std::filesystem::path>& launch_codex_home, std::uint64_t launch_ms,
    std::uint64_t now_ms, std::size_t head_limit) {
  const auto parsed = parse_rollout_path(candidate.path);
  if (!parsed) return CodexDiscoveryReason::UnsafePath;
  if (launch_codex_home && !paths_equivalent(*launch_codex_home, parsed->codex_home)) {
    return CodexDiscoveryReason::UnsafePath;
  }

  // Each folder from the root down is opened inside the one above it without following links,
  // and all stay open until the read is done, so none can be swapped meanwhile.
  const std::filesystem::path folder = normalize_path_lexically(candidate.path).parent_path();
  const std::filesystem::path home = normalize_path_lexically(parsed->codex_home);
  std::vector<platform::UniqueFd> folders;
  auto root = open_session_path("/", true);
  if (!root) return CodexDiscoveryReason::UnsafePath;
  folders.push_back(std::move(*root));
  std::size_t depth = 0;
  const std::size_t home_depth =
      static_cast<std::size_t>(std::distance(home.begin(), home.end())) - 1;
  if (home_depth == 0 && !is_private_session_handle(folders.back().get())) {
    return CodexDiscoveryReason::UnsafePath;
  }
  for (const std::filesystem::path& name : folder.relative_path()) {
    auto next = open_session_path_at(folders.back().get(), name, true);
    if (!next) return CodexDiscoveryReason::UnsafePath;
    folders.push_back(std::move(*next));
    ++depth;
    if (depth >= home_depth && !is_private_session_handle(folders.back().get())) {
      return CodexDiscoveryReason::UnsafePath;
    }
  }

  auto file = open_session_path_at(folders.back().get(), candidate.path.filename(), false);
  if (!file) {
    const IoErrorKind kind = file.error().kind;
    return kind == IoErrorKind::NotFound || kind == IoErrorKind::Interrupted
               ? CodexDiscoveryReason::FileAcquisitionUnavailable
               : CodexDiscoveryReason::UnsafePath;
  }
  if (auto refused = check_file(file->get(), candidate.identity)) return *refused;
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return CodexDiscoveryReason::FileIntegrityChanged;

  RolloutReadOutcome outcome =
      read_rollout_head_and_tail(file->get(), static_cast<std::uint64_t>(info.st_size), launch_ms,
                                 now_ms, head_limit, candidate.identity);
  if (!std::holds_alternative<RolloutRead>(outcome)) return outcome;
  if (auto refused = check_file(file->get(), candidate.identity)) return *refused;
  return outcome;
}

}  // namespace plax::attention
