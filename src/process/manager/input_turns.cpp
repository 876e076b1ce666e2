#include "process/manager/input_turns.hpp"

#include <algorithm>
#include <thread>

namespace plax {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstPause = 10ms;
constexpr auto kLongestPause = 100ms;

/// A composition whose time ran out is over; its end may leave the input uncertain.
void expire_composition_locked(InputAdmissionFields& fields, PtyInstant now) {
  if (fields.composing && now >= fields.composing->deadline) end_composition_locked(fields);
}

}  // namespace

std::expected<void, AppError> wait_for_input_turn(PtyWriterHandle& handle,
                                                  std::optional<PtyInstant> deadline) {
  PtyInstant turn_deadline = PtyClock::now() + kInputTurnWait;
  if (deadline && *deadline < turn_deadline) turn_deadline = *deadline;
  auto ticket = std::make_shared<InputTurnTicket>();
  handle.admission->lock()->waiters.push_back(ticket);
  // The ticket leaves the line on every way out; the others keep their order.
  auto leave = [&](InputAdmissionFields& fields) { std::erase(fields.waiters, ticket); };

  auto pause = std::chrono::duration_cast<PtyClock::duration>(kFirstPause);
  while (true) {
    {
      auto fields = handle.admission->lock();
      expire_composition_locked(*fields, PtyClock::now());
      if (ticket->cancelled) {
        leave(*fields);
        return std::unexpected(AppError::AgentInputDeferred{"interaction"});
      }
      if (!fields->composing && fields->in_flight_turns == 0 && !fields->automated_in_flight &&
          !fields->waiters.empty() && fields->waiters.front() == ticket) {
        fields->waiters.pop_front();
        ++fields->in_flight_turns;
        return {};
      }
    }
    const PtyInstant now = PtyClock::now();
    if (now >= turn_deadline) {
      leave(*handle.admission->lock());
      return std::unexpected(AppError::AgentInputDeferred{"input_in_flight"});
    }
    std::this_thread::sleep_for(std::min(pause, turn_deadline - now));
    pause = std::min<PtyClock::duration>(pause * 2, kLongestPause);
  }
}

void begin_preempting_input(PtyWriterHandle& handle) {
  {
    auto fields = handle.admission->lock();
    if (fields->composing) end_composition_locked(*fields);
    ++fields->in_flight_turns;
    if (fields->automated_in_flight) fields->automated_in_flight->cancel();
    for (auto& waiter : fields->waiters) waiter->cancelled = true;
  }
  if (handle.writer) handle.writer->nudge_if_cancelled();
}

void end_owned_input_turn(PtyWriterHandle& handle) {
  auto fields = handle.admission->lock();
  if (fields->in_flight_turns > 0) --fields->in_flight_turns;
}

}  // namespace plax
