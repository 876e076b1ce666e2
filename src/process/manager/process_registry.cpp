#include "process/manager/process_registry.hpp"

#include <fmt/format.h>

namespace plax {

void ProcessRegistry::insert(ProcessInstanceHandle instance) {
  const int64_t id = instance->lock_ignoring_poison()->process_id;
  (*instances_.lock_ignoring_poison())[id] = std::move(instance);
}

void ProcessRegistry::remove(int64_t process_id) {
  instances_.lock_ignoring_poison()->erase(process_id);
}

std::expected<ProcessInstanceHandle, AppError> ProcessRegistry::get_process(int64_t process_id) {
  auto instances = instances_.lock();
  if (!instances) return std::unexpected(AppError::Other{"Lock poisoned"});
  auto found = (*instances)->find(process_id);
  if (found == (*instances)->end()) {
    return std::unexpected(AppError::ProcessNotFound{fmt::format("{}", process_id)});
  }
  return found->second;
}

std::optional<ProcessInstanceHandle> ProcessRegistry::get_process_instance(int64_t process_id) {
  auto instances = instances_.lock();
  if (!instances) return std::nullopt;
  auto found = (*instances)->find(process_id);
  if (found == (*instances)->end()) return std::nullopt;
  return found->second;
}

std::expected<uint64_t, AppError> ProcessRegistry::pty_writer_run_epoch(int64_t process_id) {
  auto handle = get_process(process_id);
  if (!handle) return std::unexpected(handle.error());
  auto instance = (*handle)->lock();
  if (!instance) return std::unexpected(AppError::Other{std::string(kProcessLockPoisoned)});
  auto writer = (*instance)->current_writer();
  if (!writer || !writer->writer) {
    return std::unexpected(AppError::Other{"Failed to write to PTY: No PTY available"});
  }
  return writer->writer->run_epoch();
}

RegistryRemoval ProcessRegistry::remove_registry_instance_if_current(
    int64_t process_id, const ProcessInstanceHandle& instance) {
  auto instances = instances_.try_lock();
  if (!instances) return RegistryRemoval::Busy;
  auto found = (*instances)->find(process_id);
  if (found == (*instances)->end() || found->second != instance) {
    return RegistryRemoval::NotCurrent;
  }
  (*instances)->erase(found);
  return RegistryRemoval::Removed;
}

std::optional<std::vector<std::pair<int64_t, ProcessInstanceHandle>>> ProcessRegistry::try_list() {
  auto instances = instances_.try_lock();
  if (!instances) return std::nullopt;
  return std::vector<std::pair<int64_t, ProcessInstanceHandle>>((*instances)->begin(),
                                                                (*instances)->end());
}

namespace {

bool slot_matches(const std::unordered_map<int64_t, ProcessInstanceHandle>& instances,
                  int64_t process_id, const ProcessInstanceHandle* expected) {
  auto found = instances.find(process_id);
  if (!expected) return found == instances.end();
  return found != instances.end() && found->second == *expected;
}

}  // namespace

bool ProcessRegistry::with_slot(int64_t process_id, const ProcessInstanceHandle* expected,
                                const std::function<void()>& step) {
  auto instances = instances_.lock();
  if (!instances || !slot_matches(**instances, process_id, expected)) return false;
  if (step) step();
  return true;
}

bool ProcessRegistry::replace_slot(int64_t process_id, const ProcessInstanceHandle* expected,
                                   ProcessInstanceHandle replacement) {
  // Declared first so that the replaced run is let go of after the registry lock.
  ProcessInstanceHandle replaced;
  auto instances = instances_.lock();
  if (!instances || !slot_matches(**instances, process_id, expected)) return false;
  replaced = std::exchange((**instances)[process_id], std::move(replacement));
  return true;
}

std::expected<std::vector<std::pair<int64_t, ProcessInstanceHandle>>, TryLockFailure>
ProcessRegistry::try_snapshot() {
  auto instances = instances_.try_lock();
  if (!instances) return std::unexpected(instances.error());
  return std::vector<std::pair<int64_t, ProcessInstanceHandle>>((*instances)->begin(),
                                                                (*instances)->end());
}

std::expected<std::vector<std::pair<int64_t, ProcessInstanceHandle>>, LockPoisoned>
ProcessRegistry::snapshot() {
  auto instances = instances_.lock();
  if (!instances) return std::unexpected(instances.error());
  return std::vector<std::pair<int64_t, ProcessInstanceHandle>>((*instances)->begin(),
                                                                (*instances)->end());
}

std::expected<std::optional<ProcessInstanceHandle>, TryLockFailure> ProcessRegistry::try_find(
    int64_t process_id) {
  auto instances = instances_.try_lock();
  if (!instances) return std::unexpected(instances.error());
  auto found = (*instances)->find(process_id);
  if (found == (*instances)->end()) return std::optional<ProcessInstanceHandle>();
  return std::optional<ProcessInstanceHandle>(found->second);
}

bool ProcessRegistry::run_if_current(int64_t process_id, const ProcessInstanceHandle& instance,
                                     const std::function<void()>& while_current) {
  auto instances = instances_.try_lock();
  if (!instances) return false;
  auto found = (*instances)->find(process_id);
  if (found == (*instances)->end() || found->second != instance) return false;
  while_current();
  return true;
}

bool ProcessRegistry::with_current_entry(int64_t process_id, const ProcessInstanceHandle& instance,
                                         const std::function<void()>& step) {
  auto instances = instances_.lock();
  if (!instances) return false;
  auto found = (*instances)->find(process_id);
  if (found == (*instances)->end() || found->second != instance) return false;
  step();
  return true;
}

bool ProcessRegistry::remove_if_current(int64_t process_id, const ProcessInstanceHandle& instance) {
  auto instances = instances_.lock();
  if (!instances) return false;
  auto found = (*instances)->find(process_id);
  if (found == (*instances)->end() || found->second != instance) return false;
  (*instances)->erase(found);
  return true;
}

}  // namespace plax
