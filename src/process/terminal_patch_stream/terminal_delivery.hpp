#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal_patch_stream/delivery_capacity.hpp"
#include "process/terminal_patch_stream/wire_records.hpp"

namespace plax::terminal {

/// What a viewer's event channel carries; the variant fixes the admission kind.
namespace delivery {
struct HistoryDelta {
  TerminalHistoryDelta delta;
  /// The envelope's length when already measured for another viewer's copy; none when
  /// admission is to measure it.
  std::optional<std::size_t> measured_size;
};
struct StatusNotice {
  TerminalStatusChanged notice;
};
struct SuspensionNotice {
  TerminalStatusChanged notice;
};
}  // namespace delivery

using TerminalDelivery =
    std::variant<delivery::HistoryDelta, delivery::StatusNotice, delivery::SuspensionNotice>;

/// frame_data, status_notice or suspension_notice by variant.
DeliveryKind delivery_kind(const TerminalDelivery& message) noexcept;

/// Measures the message's receipt envelope against its kind's limit (counting a too large
/// one as oversized) and admits it into the handle's scope.
std::optional<DeliveryTicket> admit_terminal_payload(const TerminalDelivery& message,
                                                     const DeliveryScopeHandle& handle);

/// The message in its receipt envelope, as the front end receives it.
std::string terminal_delivery_json(const TerminalDelivery& message, std::string_view receipt);

}  // namespace plax::terminal
