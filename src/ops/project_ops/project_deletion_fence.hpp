#pragma once

// Keeps a project's processes from launching while the project is being deleted: each is
// marked closing and fenced, and the fence waits until none has lifecycle work in flight.
// Committing keeps the processes closing; dropping the guard uncommitted rolls it back.

#include <cstdint>
#include <expected>
#include <vector>

#include "error.hpp"
#include "process/manager/process_lifecycle_coordinator.hpp"

namespace plax {

class ProjectDeletionFence {
 public:
  ProjectDeletionFence(LifecycleCoordinatorHandle coordinator, std::vector<int64_t> process_ids,
                       uint64_t token)
      : coordinator_(std::move(coordinator)), process_ids_(std::move(process_ids)), token_(token) {}
  ProjectDeletionFence(ProjectDeletionFence&& other) noexcept;
  ProjectDeletionFence& operator=(ProjectDeletionFence&&) = delete;
  ProjectDeletionFence(const ProjectDeletionFence&) = delete;
  ProjectDeletionFence& operator=(const ProjectDeletionFence&) = delete;
  ~ProjectDeletionFence();

  /// The ids this fence marked closing, in first-seen order.
  const std::vector<int64_t>& process_ids() const { return process_ids_; }
  uint64_t token() const { return token_; }
  bool armed() const { return armed_; }

 private:
  friend void commit_deletion_fence(ProjectDeletionFence& fence);
  friend void roll_back_deletion_fence(ProjectDeletionFence& fence);
  LifecycleCoordinatorHandle coordinator_;
  std::vector<int64_t> process_ids_;
  uint64_t token_ = 0;
  bool armed_ = true;
};

/// Fences the processes within one 5 s deadline; the failures are the message variant.
std::expected<ProjectDeletionFence, AppError> fence_project_processes_for_deletion(
    const LifecycleCoordinatorHandle& coordinator, const std::vector<int64_t>& process_ids);

/// Ends the fence keeping its processes closing; nobody is woken.
void commit_deletion_fence(ProjectDeletionFence& fence);

/// Makes the fenced processes launchable again (unless another party took them over).
void roll_back_deletion_fence(ProjectDeletionFence& fence);

}  // namespace plax
