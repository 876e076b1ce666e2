#include "ops/project_ops/project_deletion_fence.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace plax {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kFenceDeadline{5};

bool work_in_flight(const LifecycleTables& tables, int64_t process_id) {
  return tables.active_starts.contains(process_id) ||
         tables.delivery_reservations.contains(process_id) ||
         tables.shared_delivery_holds.contains(process_id);
}

// Removes what this fence added; the caller holds the mutex.
void undo_fence(LifecycleTables& tables, const std::vector<int64_t>& ids, uint64_t token) {
  for (int64_t id : ids) {
    if (tables.launch_fences.erase(id) > 0) tables.closing.erase(id);
  }
  tables.live_tokens.erase(token);
}

}  // namespace

ProjectDeletionFence::ProjectDeletionFence(ProjectDeletionFence&& other) noexcept
    : coordinator_(std::move(other.coordinator_)),
      process_ids_(std::move(other.process_ids_)),
      token_(other.token_),
      armed_(std::exchange(other.armed_, false)) {}

ProjectDeletionFence::~ProjectDeletionFence() { roll_back_deletion_fence(*this); }

std::expected<ProjectDeletionFence, AppError> fence_project_processes_for_deletion(
    const LifecycleCoordinatorHandle& coordinator, const std::vector<int64_t>& process_ids) {
  const Clock::time_point deadline = Clock::now() + kFenceDeadline;
  auto tables = coordinator->try_lock();
  while (!tables) {
    const auto now = Clock::now();
    if (now >= deadline) {
      return std::unexpected(AppError::Other{
          "Project deletion lifecycle coordinator remained unavailable; no temporary fences "
          "were installed"});
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(1), deadline - now));
    tables = coordinator->try_lock();
  }
  std::vector<int64_t> already;
  for (int64_t id : process_ids) {
    if ((*tables)->closing.contains(id)) already.push_back(id);
  }
  if (!already.empty()) {
    std::ranges::sort(already);
    already.erase(std::unique(already.begin(), already.end()), already.end());
    return std::unexpected(AppError::Other{
        fmt::format("Project deletion cannot fence process IDs that are already closing: [{}]",
                    fmt::join(already, ", "))});
  }
  std::vector<int64_t> added;
  for (int64_t id : process_ids) {
    if ((*tables)->closing.insert(id).second) added.push_back(id);
  }
  uint64_t token = (*tables)->token_counter + 1;
  if (token == 0) token = 1;
  (*tables)->token_counter = token;
  (*tables)->live_tokens.insert(token);
  for (int64_t id : added) (*tables)->launch_fences.insert(id);

  auto fail = [&]() -> std::expected<ProjectDeletionFence, AppError> {
    undo_fence(**tables, added, token);
    tables->unlock();
    coordinator->signal_change();
    return std::unexpected(AppError::Other{
        fmt::format("Project deletion lifecycle deadline exceeded; temporary launch fences were "
                    "rolled back for process IDs [{}]",
                    fmt::join(added, ", "))});
  };
  for (size_t next = 0; next < process_ids.size();) {
    if (!work_in_flight(**tables, process_ids[next])) {
      ++next;
      continue;
    }
    if (Clock::now() >= deadline) return fail();
    const bool changed = tables->wait_for_change_until(deadline);
    if (!changed && std::ranges::any_of(process_ids,
                                        [&](int64_t id) { return work_in_flight(**tables, id); })) {
      return fail();
    }
    next = 0;
  }
  return ProjectDeletionFence(coordinator, std::move(added), token);
}

void commit_deletion_fence(ProjectDeletionFence& fence) {
  if (!fence.armed_ || !fence.coordinator_) return;
  auto tables = fence.coordinator_->lock();
  for (int64_t id : fence.process_ids_) tables->launch_fences.erase(id);
  tables->live_tokens.erase(fence.token_);
  fence.armed_ = false;
}

void roll_back_deletion_fence(ProjectDeletionFence& fence) {
  if (!fence.armed_ || !fence.coordinator_) return;
  {
    auto tables = fence.coordinator_->lock();
    undo_fence(*tables, fence.process_ids_, fence.token_);
    fence.armed_ = false;
  }
  fence.coordinator_->signal_change();
}

}  // namespace plax
