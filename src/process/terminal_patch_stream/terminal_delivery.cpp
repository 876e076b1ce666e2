#include "process/terminal_patch_stream/terminal_delivery.hpp"

#include <limits>

#include "process/terminal_patch_stream/record_encodings.hpp"

namespace plax::terminal {

DeliveryKind delivery_kind(const TerminalDelivery& message) noexcept {
  return static_cast<DeliveryKind>(message.index());
}

std::optional<DeliveryTicket> admit_terminal_payload(const TerminalDelivery& message,
                                                     const DeliveryScopeHandle& handle) {
  const DeliveryKind kind = delivery_kind(message);
  const std::uint64_t limit = kDeliveryByteLimits[static_cast<std::size_t>(kind)];
  const std::optional<std::size_t> size = std::visit(
      [limit](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, delivery::HistoryDelta>) {
          if (m.measured_size) {
            return *m.measured_size <= limit ? m.measured_size : std::nullopt;
          }
          return measure_receipt_envelope(m.delta, limit);
        } else {
          return measure_receipt_envelope(m.notice, limit);
        }
      },
      message);
  if (!size) {
    auto guard = handle.tracker().lock();
    std::uint64_t& oversized = guard->counters.oversized_messages;
    if (oversized != std::numeric_limits<std::uint64_t>::max()) ++oversized;
    return std::nullopt;
  }
  return admit_into_delivery_scope(handle, kind, *size);
}

std::string terminal_delivery_json(const TerminalDelivery& message, std::string_view receipt) {
  return std::visit(
      [receipt](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, delivery::HistoryDelta>) {
          return receipt_envelope_json(receipt, m.delta);
        } else {
          return receipt_envelope_json(receipt, m.notice);
        }
      },
      message);
}

}  // namespace plax::terminal
