#include "process/pty/pid_tracker/orphan_tree_termination.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <unordered_set>
#include <vector>

#include "db/spawned_processes.hpp"
#include "platform/proc_process_table.hpp"
#include "process/pty/pid_tracker/tracked_process_classification.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDiscoveryTime = std::chrono::seconds(2);
constexpr auto kConfirmationTime = std::chrono::seconds(2);
constexpr size_t kSnapshotEntryLimit = 65'536;
constexpr size_t kTreeLimit = 256;
constexpr size_t kBatchLimit = 256;

constexpr std::string_view kDiscoveryTimeLimit = "Process discovery time limit reached";

using Reason = std::unexpected<std::string>;
/// The members of one tree: the root first, then its descendants breadth-first.
using ProcessTree = std::vector<ProcessIdentity>;

bool passed(Clock::time_point deadline) { return Clock::now() >= deadline; }

/// Pid and parent pid of every process, taken once, bounded in size and time.
std::expected<std::vector<platform::SystemProcess>, std::string> take_snapshot(
    Clock::time_point deadline) {
  auto table = platform::read_system_process_table();
  if (!table) return Reason(fmt::format("Cannot inspect process tree: {}", table.error().message));
  if (table->size() > kSnapshotEntryLimit || passed(deadline)) {
    return Reason("Process snapshot discovery limit reached");
  }
  return std::move(*table);
}

/// The root and every process proven to descend from it. A candidate whose parent pid
/// matches but which was created before that parent got the pid from an earlier holder
/// of it: it is no descendant.
std::expected<ProcessTree, std::string> discover_tree(
    ProcessIdentity root, const std::vector<platform::SystemProcess>& snapshot, int32_t host_pid,
    Clock::time_point deadline) {
  ProcessTree tree;
  std::unordered_set<int32_t> seen{root.pid};
  tree.push_back(std::move(root));
  for (size_t at = 0; at < tree.size(); ++at) {
    if (passed(deadline)) return Reason(std::string(kDiscoveryTimeLimit));
    const int32_t parent_pid = tree[at].pid;
    const uint64_t parent_created = tree[at].creation_file_time;
    for (const platform::SystemProcess& entry : snapshot) {
      if (entry.ppid != parent_pid || seen.contains(entry.pid)) continue;
      if (passed(deadline)) return Reason(std::string(kDiscoveryTimeLimit));
      if (tree.size() >= kTreeLimit) {
        return Reason("Process discovery limit (256) reached; no cleanup issued");
      }
      auto candidate = open_process_identity(entry.pid);
      if (!candidate) {
        // A process that ended since the snapshot is no longer part of the tree.
        if (!platform::read_system_process(entry.pid)) continue;
        return Reason(std::move(candidate.error()));
      }
      if (candidate->ppid != parent_pid || candidate->creation_file_time < parent_created) continue;
      if (candidate->pid == host_pid) return Reason("Cleanup tree contains Plax itself");
      seen.insert(candidate->pid);
      tree.push_back(std::move(*candidate));
    }
  }
  if (passed(deadline)) return Reason(std::string(kDiscoveryTimeLimit));
  return tree;
}

/// Proves the row's process and collects its tree, or says why it cannot be done.
std::expected<ProcessTree, std::string> discover_row_tree(const SpawnedProcessRecord& row,
                                                          int32_t host_pid,
                                                          Clock::time_point deadline) {
  if (passed(deadline)) return Reason(std::string(kDiscoveryTimeLimit));
  auto recorded = parse_creation_identity(row.spawned_at);
  if (!recorded) {
    return Reason(
        "Creation identity lacks full precision; leave running or dismiss this legacy record");
  }
  if (row.pid <= 0 || row.pid == host_pid) return Reason("Invalid cleanup PID");
  auto root = open_process_identity(row.pid);
  if (!root) return Reason(std::move(root.error()));
  if (root->pid != row.pid || root->creation_file_time != *recorded) {
    return Reason("Native process creation identity changed; no cleanup issued for this tree");
  }
  auto snapshot = take_snapshot(deadline);
  if (!snapshot) return Reason(std::move(snapshot.error()));
  return discover_tree(std::move(*root), *snapshot, host_pid, deadline);
}

/// Whether the row as stored now is still the row that was selected.
bool unchanged(const SpawnedProcessRecord& now, const SpawnedProcessRecord& selected) {
  return now.id == selected.id && now.pid == selected.pid && now.pgid == selected.pgid &&
         now.spawned_at == selected.spawned_at && now.owner_pid == selected.owner_pid &&
         now.process_id == selected.process_id;
}

/// Under the tracker lock and one write transaction: re-reads every selected row and kills
/// every tree member. Nothing is killed when a row changed.
PidTrackerResult<void> verify_and_terminate(PidTracker& tracker,
                                            const std::vector<SpawnedProcessRecord>& selection,
                                            const std::vector<ProcessTree>& trees) {
  return tracker.with_connection([&](sqlite::Connection& connection) -> PidTrackerResult<void> {
    auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    for (const SpawnedProcessRecord& selected : selection) {
      auto now = connection.query_all(std::string(kSpawnedProcessColumns) + " WHERE id = ?1",
                                      read_spawned_process_row, selected.id);
      if (!now) return std::unexpected(now.error());
      if (now->empty() || !unchanged(now->front(), selected)) {
        return std::unexpected(PidTrackerError::changed_during_recovery(selected.id));
      }
    }
    for (const ProcessTree& tree : trees) {
      for (const ProcessIdentity& member : tree) {
        if (member.process.has_exited()) continue;
        auto killed = member.process.send_signal(SIGKILL);
        if (!killed && !member.process.has_exited()) {
          return std::unexpected(PidTrackerError::stopped_after_termination(fmt::format(
              "Termination failed; cleanup may be partial: {}", killed.error().message)));
        }
      }
    }
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(PidTrackerError::stopped_after_termination(fmt::format(
          "Database commit failed after termination requests: {}", committed.error().message)));
    }
    return {};
  });
}

/// Waits, against one deadline, until every member has ended.
std::expected<void, std::string> confirm_terminations(const std::vector<ProcessTree>& trees) {
  const auto deadline = Clock::now() + kConfirmationTime;
  for (const ProcessTree& tree : trees) {
    for (const ProcessIdentity& member : tree) {
      auto ended = member.process.wait_for_exit(deadline);
      if (!ended) {
        return Reason(fmt::format("Cannot confirm termination; cleanup may be partial: {}",
                                  ended.error().message));
      }
      if (!*ended) return Reason("Termination confirmation timed out; cleanup may be partial");
    }
  }
  return {};
}

}  // namespace

std::expected<ProcessIdentity, std::string> open_process_identity(pid_t pid) {
  auto process = platform::PidfdProcess::open(pid);
  if (!process)
    return Reason(fmt::format("Cannot verify process handle: {}", process.error().message));
  // Read after the pidfd is held: while that process lives the pid cannot pass to another,
  // so what is read belongs to it; if it already ended, a reader of a newer holder's
  // identity sees a later creation time and refuses.
  auto creation = platform::read_process_creation(pid);
  if (!creation) {
    return Reason(
        fmt::format("Cannot read process creation identity: {}", creation.error().message));
  }
  if (creation->creation_file_time == 0) return Reason("Unknown process creation identity");
  return ProcessIdentity{std::move(*process), creation->creation_file_time,
                         static_cast<int32_t>(pid), creation->ppid};
}

PidTrackerResult<size_t> kill_orphan_process_tree(PidTracker& tracker,
                                                  std::span<const int64_t> row_ids) {
  auto listed = list_spawned_processes(tracker, row_ids);
  if (!listed) return std::unexpected(listed.error());
  auto selection = classify_tracked_processes(std::move(*listed), false);
  if (!selection) return std::unexpected(selection.error());

  const auto host_pid = static_cast<int32_t>(spawned_process_owner_pid());
  const auto deadline = Clock::now() + kDiscoveryTime;
  std::vector<ProcessTree> trees;
  size_t total = 0;
  for (const SpawnedProcessRecord& row : *selection) {
    if (!row.is_running) continue;
    if (row.owner_pid > 0 && row.owner_pid != host_pid &&
        platform::read_system_process(row.owner_pid)) {
      return std::unexpected(PidTrackerError::changed_during_recovery(row.id));
    }
    auto tree = discover_row_tree(row, host_pid, deadline);
    if (!tree) return std::unexpected(PidTrackerError::refused_before_termination(tree.error()));
    total += tree->size();
    if (total > kBatchLimit) {
      return std::unexpected(PidTrackerError::refused_before_termination(
          "Cleanup batch exceeds 256 verified processes; select fewer records"));
    }
    trees.push_back(std::move(*tree));
  }

  if (auto terminated = verify_and_terminate(tracker, *selection, trees); !terminated) {
    return std::unexpected(terminated.error());
  }
  if (auto confirmed = confirm_terminations(trees); !confirmed) {
    return std::unexpected(PidTrackerError::stopped_after_termination(confirmed.error()));
  }
  if (auto removed = remove_exact_tracker_rows(tracker, *selection); !removed) {
    return std::unexpected(PidTrackerError::stopped_after_termination(removed.error().display()));
  }
  return trees.size();
}

}  // namespace plax
