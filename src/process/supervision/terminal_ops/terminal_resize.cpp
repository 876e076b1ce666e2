#include "process/supervision/terminal_ops/terminal_resize.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/manager/run_lifecycle/registry_snapshot.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "process/terminal_patch_stream/patch_fan_out.hpp"
#include "process/terminal_patch_stream/stream_finalisation.hpp"

namespace plax {
namespace {

/// Why one step of a process's resize failed; `busy` marks a lock held by another thread.
struct ResizeStepFailure {
  std::string message;
  bool busy = false;
};

using StepResult = std::expected<void, ResizeStepFailure>;

ResizeStepFailure busy_failure(std::string message) { return {std::move(message), true}; }
ResizeStepFailure plain_failure(std::string message) { return {std::move(message), false}; }

uint16_t at_least_two(uint16_t value) { return std::max<uint16_t>(value, 2); }

/// A process whose resize was admitted: the run it had when it was looked at, and what the
/// steps after the instance lock need.
struct KeptProcess {
  int64_t process_id = 0;
  ProcessInstanceHandle instance;
  uint64_t run_epoch = 0;
  std::shared_ptr<PtyMaster> master;
  std::optional<uint64_t> activity_key;
  std::shared_ptr<ProcessOutputLock> output;
  std::shared_ptr<PoisonMutex<terminal::TerminalHistory>> history;
};

/// Takes what the resize needs from the instance without waiting for its lock.
std::expected<KeptProcess, ResizeStepFailure> keep_process(int64_t process_id,
                                                           const ProcessInstanceHandle& instance) {
  auto locked = instance->try_lock();
  if (!locked) {
    if (locked.error() == TryLockFailure::Busy) {
      return std::unexpected(busy_failure("Process lock busy"));
    }
    return std::unexpected(plain_failure(std::string(kProcessLockPoisoned)));
  }
  KeptProcess kept;
  kept.process_id = process_id;
  kept.instance = instance;
  kept.run_epoch = (*locked)->run_epoch;
  if ((*locked)->pty_session) kept.master = (*locked)->pty_session->master;
  kept.activity_key = (*locked)->activity_generation;
  kept.output = (*locked)->output;
  kept.history = (*locked)->history;
  return kept;
}

/// The instance lock of the kept run, when the registry (tried once) still holds that very
/// run; the registry lock is already released when the instance lock is taken.
std::expected<ProcessInstanceLock::Guard, ResizeStepFailure> lock_current_run(
    ProcessRegistry& registry, const KeptProcess& kept) {
  auto found = registry.try_find(kept.process_id);
  if (!found) {
    if (found.error() == TryLockFailure::Busy) {
      return std::unexpected(busy_failure("Process registry busy"));
    }
    return std::unexpected(plain_failure("Process registry lock poisoned"));
  }
  if (!*found) return std::unexpected(plain_failure("Process not found"));
  if (**found != kept.instance) {
    return std::unexpected(plain_failure("Process run changed during resize"));
  }
  auto locked = kept.instance->try_lock();
  if (!locked) {
    if (locked.error() == TryLockFailure::Busy) {
      return std::unexpected(busy_failure("Process lock busy"));
    }
    return std::unexpected(plain_failure(std::string(kProcessLockPoisoned)));
  }
  // The same instance lives on across restarts; a new run shows in its epoch.
  if ((*locked)->run_epoch != kept.run_epoch) {
    return std::unexpected(plain_failure("Process run changed during resize"));
  }
  return std::move(*locked);
}

StepResult resize_pty_master(const KeptProcess& kept, uint16_t cols, uint16_t rows) {
  if (!kept.master) return std::unexpected(plain_failure("No PTY available"));
  auto resized = kept.master->try_resize(platform::WindowSize{cols, rows});
  if (!resized) return std::unexpected(busy_failure("Master lock busy"));
  if (!*resized) return std::unexpected(plain_failure(resized->error().message));
  return {};
}

StepResult resize_terminal_model(ProcessRegistry& registry, const KeptProcess& kept, uint16_t cols,
                                 uint16_t rows) {
  auto instance = lock_current_run(registry, kept);
  if (!instance) return std::unexpected(instance.error());
  if (kept.output) {
    auto output = kept.output->try_lock();
    if (!output) {
      if (output.error() == TryLockFailure::Busy) {
        return std::unexpected(busy_failure("Terminal output lock busy"));
      }
      return std::unexpected(plain_failure("Terminal output lock poisoned"));
    }
    terminal::rebuild_terminal_grid(**output, cols, rows);
  }
  (*instance)->cols = cols;
  (*instance)->rows = rows;
  return {};
}

std::expected<terminal::PatchStreamUpdate, ResizeStepFailure> collect_resize_patches(
    ProcessRegistry& registry, const KeptProcess& kept,
    const std::shared_ptr<terminal::TerminalPatchStreamLock>& stream) {
  terminal::PatchStreamUpdate update;
  {
    auto instance = lock_current_run(registry, kept);
    if (!instance) return std::unexpected(instance.error());
    const terminal::TerminalStreamParts parts{kept.process_id, kept.output, kept.history, stream};
    update = terminal::sync_terminal_patch_stream_from_current_output(parts);
  }
  auto found = registry.try_find(kept.process_id);
  if (found && (!*found || **found != kept.instance)) {
    return std::unexpected(plain_failure("Process run changed during resize"));
  }
  return update;
}

/// The steps after admission: pseudo terminal, terminal model, activity, patches, viewers.
StepResult resize_kept_process(ProcessManager& manager, const TerminalResizeLinks& links,
                               const KeptProcess& kept, uint16_t cols, uint16_t rows) {
  if (auto step = resize_pty_master(kept, cols, rows); !step) return step;
  if (auto step = resize_terminal_model(*manager.registry, kept, cols, rows); !step) return step;
  if (kept.activity_key && links.activity) {
    links.activity->touch(kept.process_id, *kept.activity_key);
  }
  auto stream = links.patch_stream_of ? links.patch_stream_of(kept.process_id) : nullptr;
  if (!stream || !kept.output || !kept.history) return {};
  auto update = collect_resize_patches(*manager.registry, kept, stream);
  if (!update) return std::unexpected(update.error());
  if (links.io != nullptr) {
    terminal::fan_out_terminal_patches(*links.io, manager.viewers,
                                       static_cast<uint64_t>(kept.process_id), std::move(*update));
  }
  return {};
}

AppError step_error(int64_t process_id, const ResizeStepFailure& failure) {
  std::string message =
      fmt::format("Failed to resize PTY for process {}: {}", process_id, failure.message);
  if (failure.busy) return AppError::TerminalResizeBusy{std::move(message)};
  return AppError::Other{std::move(message)};
}

}  // namespace

std::expected<void, AppError> resize_process_pty(ProcessManager& manager, int64_t process_id,
                                                 uint16_t cols, uint16_t rows,
                                                 const TerminalResizeLinks& links) {
  cols = at_least_two(cols);
  rows = at_least_two(rows);
  auto found = manager.registry->try_find(process_id);
  if (!found) {
    if (found.error() == TryLockFailure::Busy) {
      return std::unexpected(AppError::TerminalResizeBusy{
          fmt::format("Process registry is busy while accessing process {}", process_id)});
    }
    return std::unexpected(AppError::Other{"Process registry lock poisoned"});
  }
  if (!*found) return std::unexpected(AppError::ProcessNotFound{fmt::format("{}", process_id)});

  auto kept = keep_process(process_id, **found);
  if (!kept) return std::unexpected(step_error(process_id, kept.error()));
  if (auto done = resize_kept_process(manager, links, *kept, cols, rows); !done) {
    return std::unexpected(step_error(process_id, done.error()));
  }
  return {};
}

std::expected<void, AppError> resize_process_terminals(ProcessManager& manager, uint16_t cols,
                                                       uint16_t rows,
                                                       const TerminalResizeLinks& links) {
  auto snapshot = snapshot_process_registry(*manager.registry);
  if (!snapshot) return std::unexpected(snapshot.error());

  std::vector<std::pair<int64_t, std::string>> failures;
  std::vector<KeptProcess> kept;
  for (const auto& [process_id, instance] : *snapshot) {
    auto taken = keep_process(process_id, instance);
    if (!taken) {
      failures.emplace_back(process_id, taken.error().message);
      continue;
    }
    // An adopted process has no pseudo terminal of ours to resize.
    if (!taken->master) continue;
    kept.push_back(std::move(*taken));
  }
  for (const KeptProcess& process : kept) {
    if (auto done = resize_kept_process(manager, links, process, cols, rows); !done) {
      failures.emplace_back(process.process_id, done.error().message);
    }
  }
  if (failures.empty()) return {};

  std::ranges::stable_sort(failures, {}, &std::pair<int64_t, std::string>::first);
  std::string listed;
  for (const auto& [process_id, message] : failures) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("{} ({})", process_id, message);
  }
  return std::unexpected(
      AppError::Other{fmt::format("Failed to resize {} PTY(s): {}", failures.size(), listed)});
}

}  // namespace plax
