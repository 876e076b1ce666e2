#include "process/terminal_patch_stream/delivery_capacity.hpp"

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

namespace plax::terminal {

namespace {

void saturating_increment(std::uint64_t& counter) noexcept {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

std::size_t index(DeliveryKind kind) noexcept { return static_cast<std::size_t>(kind); }

std::string mint_receipt() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string receipt(32, '0');
  for (int half = 0; half < 2; ++half) {
    std::uint64_t bits = generator();
    for (int i = 15; i >= 0; --i) {
      receipt[static_cast<std::size_t>(half * 16 + i)] = kHex[bits & 0xf];
      bits >>= 4;
    }
  }
  return receipt;
}

void retire_scope(DeliveryCapacityState& state, const std::string& attach_id,
                  std::uint64_t registration_id) {
  auto it = state.scopes.find(attach_id);
  if (it == state.scopes.end() || it->second.registration_id != registration_id) return;
  it->second.retired = true;
  if (it->second.receipts.empty()) state.scopes.erase(it);
}

}  // namespace

DeliveryScopeRegistration::~DeliveryScopeRegistration() {
  auto guard = tracker_->lock();
  retire_scope(*guard, attach_id_, registration_id_);
}

DeliveryTicket::~DeliveryTicket() { release(); }

DeliveryTicket::DeliveryTicket(DeliveryTicket&& other) noexcept
    : attach_id_(std::move(other.attach_id_)),
      receipt_(std::move(other.receipt_)),
      tracker_(std::move(other.tracker_)),
      released_(std::exchange(other.released_, true)) {}

DeliveryTicket& DeliveryTicket::operator=(DeliveryTicket&& other) noexcept {
  if (this != &other) {
    release();
    attach_id_ = std::move(other.attach_id_);
    receipt_ = std::move(other.receipt_);
    tracker_ = std::move(other.tracker_);
    released_ = std::exchange(other.released_, true);
  }
  return *this;
}

void DeliveryTicket::release() noexcept {
  if (released_ || !tracker_) return;
  released_ = true;
  auto guard = tracker_->lock();
  release_delivery_receipt(*guard, attach_id_, receipt_);
}

std::expected<DeliveryScopeHandle, std::string> create_delivery_scope(
    const std::shared_ptr<TerminalDeliveryCapacity>& tracker, std::string attach_id,
    DeliveryInstant now) {
  if (attach_id.size() > kMaxAttachIdBytes) return std::unexpected(std::string(kAttachIdTooLong));
  std::uint64_t registration_id = 0;
  {
    auto guard = tracker->lock();
    DeliveryCapacityState& state = *guard;
    expire_unacknowledged_receipts(state, now);
    registration_id = ++state.last_registration_id;
    auto it = state.scopes.find(attach_id);
    if (it == state.scopes.end()) {
      if (state.scopes.size() >= kMaxDeliveryScopes) {
        saturating_increment(state.counters.refused_scopes);
        return std::unexpected(std::string(kDeliveryCapacityWaiting));
      }
      DeliveryScope scope;
      scope.registration_id = registration_id;
      state.scopes.emplace(attach_id, std::move(scope));
    } else {
      it->second.registration_id = registration_id;
      // The same viewer attaching again takes its scope back, receipts and all.
      it->second.retired = false;
      it->second.unreachable = false;
      it->second.unacknowledgeable_since.reset();
    }
  }
  return DeliveryScopeHandle{
      std::make_shared<DeliveryScopeRegistration>(std::move(attach_id), tracker, registration_id)};
}

std::optional<DeliveryTicket> admit_into_delivery_scope(const DeliveryScopeHandle& handle,
                                                        DeliveryKind kind, std::uint64_t size) {
  auto guard = handle.tracker().lock();
  DeliveryCapacityState& state = *guard;
  const std::size_t k = index(kind);
  if (size > kDeliveryByteLimits[k]) {
    saturating_increment(state.counters.oversized_messages);
    return std::nullopt;
  }
  auto it = state.scopes.find(handle.attach_id());
  if (it == state.scopes.end()) return std::nullopt;
  DeliveryScope& scope = it->second;
  const std::uint64_t room =
      kDeliveryByteLimits[k] - std::min(kDeliveryByteLimits[k], scope.outstanding_bytes[k]);
  if (scope.retired || scope.outstanding_count[k] >= kDeliveryMessageLimits[k] || room < size) {
    saturating_increment(state.counters.refused_messages);
    return std::nullopt;
  }
  std::string receipt = mint_receipt();
  while (scope.receipts.contains(receipt)) receipt = mint_receipt();
  scope.outstanding_count[k] += 1;
  scope.outstanding_bytes[k] += size;
  scope.receipts.emplace(receipt, ReceiptEntry{size, kind, false});
  DeliveryCounters& c = state.counters;
  c.outstanding_messages += 1;
  c.outstanding_bytes += size;
  c.peak_messages = std::max(c.peak_messages, c.outstanding_messages);
  c.peak_bytes = std::max(c.peak_bytes, c.outstanding_bytes);
  return DeliveryTicket(handle.attach_id(), std::move(receipt), handle.registration->tracker());
}

void release_delivery_receipt(DeliveryCapacityState& state, std::string_view attach_id,
                              std::string_view receipt) {
  auto it = state.scopes.find(std::string(attach_id));
  if (it == state.scopes.end()) return;
  DeliveryScope& scope = it->second;
  auto entry = scope.receipts.find(std::string(receipt));
  if (entry == scope.receipts.end()) return;
  const ReceiptEntry booked = entry->second;
  scope.receipts.erase(entry);
  const std::size_t k = index(booked.kind);
  scope.outstanding_count[k] -= 1;
  scope.outstanding_bytes[k] -= booked.size;
  state.counters.outstanding_messages -= 1;
  state.counters.outstanding_bytes -= booked.size;
  if (scope.retired && scope.receipts.empty()) state.scopes.erase(it);
}

void acknowledge_terminal_receipts(TerminalDeliveryCapacity& tracker, std::string_view attach_id,
                                   const std::vector<std::string>& receipts) {
  auto guard = tracker.lock();
  DeliveryCapacityState& state = *guard;
  for (const std::string& receipt : receipts) {
    const std::uint64_t before = state.counters.outstanding_messages;
    release_delivery_receipt(state, attach_id, receipt);
    saturating_increment(state.counters.outstanding_messages < before
                             ? state.counters.accepted_receipts
                             : state.counters.ignored_receipts);
  }
}

void mark_delivery_scope_unreachable(const DeliveryScopeHandle& handle) {
  auto guard = handle.tracker().lock();
  auto it = guard->scopes.find(handle.attach_id());
  if (it != guard->scopes.end()) it->second.unreachable = true;
}

std::size_t expire_unacknowledged_receipts(DeliveryCapacityState& state, DeliveryInstant now) {
  std::size_t expired = 0;
  for (auto it = state.scopes.begin(); it != state.scopes.end();) {
    DeliveryScope& scope = it->second;
    if (!scope.retired && !scope.unreachable) {
      ++it;
      continue;
    }
    if (!scope.unacknowledgeable_since) scope.unacknowledgeable_since = now;
    if (now - *scope.unacknowledgeable_since < kUnacknowledgedReceiptExpiry) {
      ++it;
      continue;
    }
    for (const auto& [receipt, entry] : scope.receipts) {
      state.counters.outstanding_messages -= 1;
      state.counters.outstanding_bytes -= entry.size;
      saturating_increment(state.counters.expired_receipts);
      ++expired;
    }
    scope.receipts.clear();
    scope.outstanding_count = {};
    scope.outstanding_bytes = {};
    if (scope.retired) {
      it = state.scopes.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

}  // namespace plax::terminal
