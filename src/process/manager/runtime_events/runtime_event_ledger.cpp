#include "process/manager/runtime_events/runtime_event_ledger.hpp"

namespace plax {
namespace {

constexpr uint8_t kFree = 0;
constexpr uint8_t kReserved = 1;
constexpr uint8_t kCompleted = 2;

}  // namespace

struct DeliveryReservation::Shared {
  struct Entry {
    std::string root_id;
    uint8_t state = kFree;
  };

  // Held only for map work, never while a payload is written or the sink is called.
  mutable std::mutex mutex;
  std::map<Key, Entry, std::less<>> entries;
  std::map<std::string, std::set<Key>, std::less<>> roots;
};

DeliveryReservation::DeliveryReservation(DeliveryReservation&& other) noexcept
    : shared_(std::move(other.shared_)), key_(std::move(other.key_)) {}

DeliveryReservation::~DeliveryReservation() { release(); }

void DeliveryReservation::commit() { finish(kCompleted); }

void DeliveryReservation::release() { finish(kFree); }

void DeliveryReservation::finish(uint8_t to) {
  const std::shared_ptr<Shared> shared = std::exchange(shared_, nullptr);
  if (shared == nullptr) return;
  std::lock_guard lock(shared->mutex);
  // A key retired with its root meanwhile is gone; nothing is left to change.
  auto found = shared->entries.find(key_);
  if (found != shared->entries.end() && found->second.state == kReserved) {
    found->second.state = to;
  }
}

RuntimeEventLedger::RuntimeEventLedger()
    : shared_(std::make_shared<DeliveryReservation::Shared>()) {}

DeliveryReserveOutcome RuntimeEventLedger::reserve(std::string_view event,
                                                   std::string_view delivery_id,
                                                   std::string_view root_id) {
  DeliveryReservation::Key key{std::string(delivery_id), std::string(event)};
  std::lock_guard lock(shared_->mutex);
  auto found = shared_->entries.find(key);
  if (found != shared_->entries.end()) {
    switch (found->second.state) {
      case kReserved:
        return DeliveryInFlight{};
      case kCompleted:
        return DeliveryAlreadyDone{};
      default:
        found->second.state = kReserved;
        return DeliveryReservation(shared_, std::move(key));
    }
  }
  auto root = shared_->roots.find(root_id);
  if (root == shared_->roots.end()) root = shared_->roots.try_emplace(std::string(root_id)).first;
  root->second.insert(key);
  shared_->entries.emplace(key,
                           DeliveryReservation::Shared::Entry{std::string(root_id), kReserved});
  return DeliveryReservation(shared_, std::move(key));
}

size_t RuntimeEventLedger::retire_delivery_root(std::string_view root_id) {
  std::lock_guard lock(shared_->mutex);
  auto root = shared_->roots.find(root_id);
  if (root == shared_->roots.end()) return 0;
  // A key is recorded under the root that first reserved it, and only there.
  size_t retired = 0;
  for (const DeliveryReservation::Key& key : root->second) retired += shared_->entries.erase(key);
  shared_->roots.erase(root);
  return retired;
}

size_t RuntimeEventLedger::key_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->entries.size();
}

size_t RuntimeEventLedger::root_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->roots.size();
}

bool deliver_runtime_event_once(RuntimeEventLedger& ledger, const RuntimeEventSinkBinding& binding,
                                std::string_view event, std::string_view delivery_id,
                                std::string_view root_id, const RuntimeEventPayloadWriter& writer) {
  DeliveryReserveOutcome outcome = ledger.reserve(event, delivery_id, root_id);
  if (std::holds_alternative<DeliveryAlreadyDone>(outcome)) return true;
  if (std::holds_alternative<DeliveryInFlight>(outcome)) return false;
  DeliveryReservation& reservation = std::get<DeliveryReservation>(outcome);

  // Nobody will ever receive it, so it counts as delivered.
  if (!binding.enabled()) {
    reservation.commit();
    return true;
  }
  auto payload = write_runtime_event_payload(event, writer);
  if (!payload) {
    reservation.release();
    return false;
  }
  if (!emit_runtime_event(*binding.sink(), event, *payload)) {
    reservation.release();
    return false;
  }
  reservation.commit();
  return true;
}

}  // namespace plax
