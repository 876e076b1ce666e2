#include "notification/notification_chunk.hpp"

namespace plax::notification {

void parse_terminal_notification(terminal::GridObservation& observation, std::uint64_t offset) {
  observation.parse_through(offset);
}

NotificationChunkReport NotificationChunk::finish() {
  observation_.finish();
  NotificationChunkReport report;
  report.results = parser_.take_results();
  report.observe_time = observation_.observe_time();
  report.structured_bytes = observation_.structured_bytes();
  return report;
}

}  // namespace plax::notification
