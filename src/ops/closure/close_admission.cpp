#include "ops/closure/close_admission.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace plax {

using Clock = std::chrono::steady_clock;

ProcessCloseAdmission::ProcessCloseAdmission(ProcessCloseAdmission&& other) noexcept
    : coordinator_(std::move(other.coordinator_)),
      process_id_(other.process_id_),
      token_(other.token_) {}

ProcessCloseAdmission& ProcessCloseAdmission::operator=(ProcessCloseAdmission&& other) noexcept {
  if (this != &other) {
    release_process_close_admission(*this);
    coordinator_ = std::move(other.coordinator_);
    process_id_ = other.process_id_;
    token_ = other.token_;
  }
  return *this;
}

ProcessCloseAdmission::~ProcessCloseAdmission() { release_process_close_admission(*this); }

std::expected<ProcessCloseAdmission, AppError> admit_process_close(
    const LifecycleCoordinatorHandle& coordinator, int64_t process_id) {
  const Clock::time_point deadline = Clock::now() + kCloseAdmissionDeadline;
  auto tables = coordinator->try_lock();
  // The coordinator's mutex is only ever held for short table updates: poll it rather than
  // queue behind a waiter that may itself wait for this thread.
  while (!tables) {
    const auto now = Clock::now();
    if (now >= deadline) {
      return std::unexpected(AppError::Other{fmt::format(
          "Process close lifecycle admission deadline exceeded for process {}", process_id)});
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(1), deadline - now));
    tables = coordinator->try_lock();
  }
  if ((*tables)->close_admissions.contains(process_id)) {
    return std::unexpected(AppError::Other{
        fmt::format("Process {} already has a close operation in progress", process_id)});
  }
  uint64_t token = (*tables)->token_counter + 1;
  if (token == 0) token = 1;
  (*tables)->token_counter = token;
  (*tables)->live_tokens.insert(token);
  (*tables)->close_admissions[process_id] =
      LifecycleTables::CloseAdmission{std::this_thread::get_id(), token};
  return ProcessCloseAdmission(coordinator, process_id, token);
}

void release_process_close_admission(ProcessCloseAdmission& admission) {
  LifecycleCoordinatorHandle coordinator = std::move(admission.coordinator_);
  if (!coordinator) return;
  {
    auto tables = coordinator->lock();
    if (auto found = tables->close_admissions.find(admission.process_id_);
        found != tables->close_admissions.end() && found->second.token == admission.token_) {
      tables->close_admissions.erase(found);
    }
    tables->live_tokens.erase(admission.token_);
  }
  coordinator->signal_change();
}

}  // namespace plax
