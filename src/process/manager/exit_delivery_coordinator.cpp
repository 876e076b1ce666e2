#include "process/manager/exit_delivery_coordinator.hpp"

#include <fmt/format.h>

namespace plax {

std::string exit_delivery_key(const ExitDeliveryExit& exit) {
  return fmt::format("exit:{}:0x{:x}:{}", exit.process_id, exit.handle_identity,
                     exit.exit_sequence);
}

void ExitDeliveryKeyRegistry::insert(const std::string& key, std::string entry,
                                     std::vector<std::pair<Reference, std::string>> references) {
  std::lock_guard lock(mutex_);
  first_.insert_or_assign(key, std::move(entry));
  std::vector<Reference>& referred = second_[key];
  for (auto& [reference, value] : references) {
    referred.push_back(reference);
    main_.insert_or_assign(std::move(reference), std::move(value));
  }
}

void ExitDeliveryKeyRegistry::remove_exit_delivery_key(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto entry = first_.find(key); entry != first_.end()) first_.erase(entry);
  if (auto entry = second_.find(key); entry != second_.end()) {
    for (const Reference& reference : entry->second) main_.erase(reference);
    second_.erase(entry);
  }
}

bool ExitDeliveryKeyRegistry::contains_key(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return first_.contains(key) || second_.contains(key);
}

bool ExitDeliveryKeyRegistry::contains_reference(const Reference& reference) const {
  std::lock_guard lock(mutex_);
  return main_.contains(reference);
}

std::expected<void, std::string> ExitDeliveryCoordinator::accept_delivery(
    ExactRunKey run, PendingExitDelivery delivery) {
  {
    auto tables = lock();
    if (!tables->accepts_deliveries()) return std::unexpected(std::string(kExitDeliveryShutDown));
    tables->pending_deliveries.insert_or_assign(run, std::move(delivery));
  }
  signal_change();
  return {};
}

bool ExitDeliveryCoordinator::complete_delivery(ExactRunKey run, DeliveryResult result) {
  std::optional<PendingExitDelivery> finished;
  {
    auto tables = lock();
    auto entry = tables->pending_deliveries.find(run);
    if (entry == tables->pending_deliveries.end()) return false;
    finished = std::move(entry->second);
    tables->pending_deliveries.erase(entry);
    tables->in_flight_transitions.erase(run);
  }
  signal_change();
  finished->payload.completion.complete(std::move(result));
  return true;
}

}  // namespace plax
