#include "process/terminal_patch_stream/viewer_channel.hpp"

namespace plax::terminal {

EventDeliveryResult try_deliver_terminal_event(TerminalEventChannel& channel,
                                               TerminalDelivery message) {
  std::lock_guard lock(channel.delivery_mutex);
  if (channel.queue->closed()) return EventDeliveryResult::closed;
  std::optional<DeliveryTicket> ticket = admit_terminal_payload(message, channel.scope);
  if (!ticket) return EventDeliveryResult::refused;
  switch (channel.queue->offer({std::move(message), std::move(*ticket)})) {
    case ChannelOffer::delivered:
      return EventDeliveryResult::delivered;
    case ChannelOffer::full:
      return EventDeliveryResult::refused;
    default:
      return EventDeliveryResult::closed;
  }
}

void send_suspension_notice(TerminalEventChannel& channel, TerminalStatusChanged notice) {
  std::lock_guard lock(channel.delivery_mutex);
  TerminalDelivery message = delivery::SuspensionNotice{std::move(notice)};
  std::optional<DeliveryTicket> ticket = admit_terminal_payload(message, channel.scope);
  if (!ticket) return;
  if (channel.queue->close_with_final({std::move(message), std::move(*ticket)})) {
    mark_delivery_scope_unreachable(channel.scope);
  }
}

}  // namespace plax::terminal
