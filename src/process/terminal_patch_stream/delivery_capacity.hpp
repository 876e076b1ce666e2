#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/poison_mutex.hpp"

// Delivery admission: every message pushed onto a viewer's channels is admitted against
// the budget of its attach id's delivery scope and carries a receipt until the front end
// acknowledges it or the message is dropped undelivered.

namespace plax::terminal {

/// The admission class of a message; its value indexes the limits below.
enum class DeliveryKind : std::uint8_t { frame_data = 0, status_notice = 1, suspension_notice = 2 };

/// Largest single message of a kind, and most bytes of that kind outstanding per scope.
inline constexpr std::array<std::uint64_t, 3> kDeliveryByteLimits = {1'048'576, 16'384, 4'096};
/// Most messages of a kind outstanding per scope.
inline constexpr std::array<std::uint64_t, 3> kDeliveryMessageLimits = {8, 4, 1};
/// Longest attach id a scope accepts.
inline constexpr std::size_t kMaxAttachIdBytes = 256;
/// Scopes the tracker holds at most, live ones and retired ones still owed receipts.
inline constexpr std::size_t kMaxDeliveryScopes = 64;
/// How long receipts of a scope nobody can acknowledge any more (retired, or its channel
/// closed) stay booked before they are given back.
inline constexpr std::chrono::seconds kUnacknowledgedReceiptExpiry{30};

inline constexpr std::string_view kAttachIdTooLong = "Terminal attach ID exceeds 256 bytes";
inline constexpr std::string_view kDeliveryCapacityWaiting =
    "Terminal delivery capacity is waiting for frontend receipts. Retry after the window "
    "responds. If it was reloaded or closed, quit and reopen Plax.";

using DeliveryInstant = std::chrono::steady_clock::time_point;

/// One outstanding receipt.
struct ReceiptEntry {
  std::uint64_t size = 0;
  DeliveryKind kind = DeliveryKind::frame_data;
  bool flag = false;
};

/// The budget of one attach id.
struct DeliveryScope {
  /// Which registration the scope belongs to now: a viewer attaching again under the same
  /// attach id takes the scope over, and the old registration then no longer retires it.
  std::uint64_t registration_id = 0;
  bool retired = false;
  /// Nobody can acknowledge this scope's receipts any more (its channel closed).
  bool unreachable = false;
  /// When the expiry sweep first saw the scope retired or unreachable.
  std::optional<DeliveryInstant> unacknowledgeable_since;
  std::array<std::uint64_t, 3> outstanding_count{};
  std::array<std::uint64_t, 3> outstanding_bytes{};
  std::unordered_map<std::string, ReceiptEntry> receipts;
};

/// The tracker's counters, under the names it reports them by.
struct DeliveryCounters {
  std::uint64_t outstanding_messages = 0;
  std::uint64_t outstanding_bytes = 0;
  std::uint64_t peak_messages = 0;
  std::uint64_t peak_bytes = 0;
  std::uint64_t refused_scopes = 0;
  std::uint64_t refused_messages = 0;
  std::uint64_t oversized_messages = 0;
  std::uint64_t accepted_receipts = 0;
  std::uint64_t ignored_receipts = 0;
  std::uint64_t expired_receipts = 0;
};

struct DeliveryCapacityState {
  std::unordered_map<std::string, DeliveryScope> scopes;
  DeliveryCounters counters;
  std::uint64_t last_registration_id = 0;
};

/// The capacity tracker shared by all viewers. Its lock keeps working when poisoned.
class TerminalDeliveryCapacity {
 public:
  PoisonMutex<DeliveryCapacityState>::Guard lock() { return state_.lock_ignoring_poison(); }

 private:
  PoisonMutex<DeliveryCapacityState> state_;
};

/// The registration of one attach id's scope, shared by its channels; the last holder
/// letting go retires the scope.
class DeliveryScopeRegistration {
 public:
  DeliveryScopeRegistration(std::string attach_id,
                            std::shared_ptr<TerminalDeliveryCapacity> tracker,
                            std::uint64_t registration_id = 0)
      : attach_id_(std::move(attach_id)),
        tracker_(std::move(tracker)),
        registration_id_(registration_id) {}
  ~DeliveryScopeRegistration();
  DeliveryScopeRegistration(const DeliveryScopeRegistration&) = delete;
  DeliveryScopeRegistration& operator=(const DeliveryScopeRegistration&) = delete;

  const std::string& attach_id() const noexcept { return attach_id_; }
  const std::shared_ptr<TerminalDeliveryCapacity>& tracker() const noexcept { return tracker_; }

 private:
  std::string attach_id_;
  std::shared_ptr<TerminalDeliveryCapacity> tracker_;
  std::uint64_t registration_id_ = 0;
};

/// What a channel holds to admit into its attach id's scope.
struct DeliveryScopeHandle {
  std::shared_ptr<DeliveryScopeRegistration> registration;

  const std::string& attach_id() const noexcept { return registration->attach_id(); }
  TerminalDeliveryCapacity& tracker() const noexcept { return *registration->tracker(); }
};

/// The receipt of one admitted message. Dropped before it was handed on, it gives its
/// capacity back; once handed on (disarmed) only an acknowledgement does.
class DeliveryTicket {
 public:
  DeliveryTicket(std::string attach_id, std::string receipt,
                 std::shared_ptr<TerminalDeliveryCapacity> tracker)
      : attach_id_(std::move(attach_id)),
        receipt_(std::move(receipt)),
        tracker_(std::move(tracker)) {}
  ~DeliveryTicket();
  DeliveryTicket(DeliveryTicket&& other) noexcept;
  DeliveryTicket& operator=(DeliveryTicket&& other) noexcept;
  DeliveryTicket(const DeliveryTicket&) = delete;
  DeliveryTicket& operator=(const DeliveryTicket&) = delete;

  const std::string& attach_id() const noexcept { return attach_id_; }
  const std::string& receipt() const noexcept { return receipt_; }
  /// The message reached the front end: its receipt stays booked until acknowledged.
  void disarm() noexcept { released_ = true; }

 private:
  void release() noexcept;

  std::string attach_id_;
  std::string receipt_;
  std::shared_ptr<TerminalDeliveryCapacity> tracker_;
  bool released_ = false;
};

/// Creates (or revives) the scope of an attach id. Scopes nobody can acknowledge any more
/// are expired first; a tracker already holding its most scopes refuses.
std::expected<DeliveryScopeHandle, std::string> create_delivery_scope(
    const std::shared_ptr<TerminalDeliveryCapacity>& tracker, std::string attach_id,
    DeliveryInstant now);

/// The admission step: books a fresh receipt of `kind` and `size` bytes in the handle's
/// scope, or refuses (oversized, no scope, retired, or the kind's budget used up).
std::optional<DeliveryTicket> admit_into_delivery_scope(const DeliveryScopeHandle& handle,
                                                        DeliveryKind kind, std::uint64_t size);

/// Gives a receipt's capacity back; unknown receipts change nothing. Tracker lock held.
void release_delivery_receipt(DeliveryCapacityState& state, std::string_view attach_id,
                              std::string_view receipt);

/// The front end's acknowledgement of receipts; counts accepted and ignored ones.
void acknowledge_terminal_receipts(TerminalDeliveryCapacity& tracker, std::string_view attach_id,
                                   const std::vector<std::string>& receipts);

/// Marks the scope as one whose receipts nobody will acknowledge (its channel closed).
void mark_delivery_scope_unreachable(const DeliveryScopeHandle& handle);

/// Gives back the receipts of scopes that have been retired or unreachable for the expiry
/// time, counting them in expired_receipts; a live scope's receipts never expire.
/// Tracker lock held. Returns how many receipts expired.
std::size_t expire_unacknowledged_receipts(DeliveryCapacityState& state, DeliveryInstant now);

}  // namespace plax::terminal
