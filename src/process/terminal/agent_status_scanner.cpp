#include "process/terminal/agent_status_scanner.hpp"

#include <cstring>
#include <limits>

#include "common/control_bytes.hpp"

namespace plax::terminal {

namespace {

/// OSC numbers longer than this are none of ours.
constexpr std::size_t kMaxNumberDigits = 4;

/// Bytes that end an OSC, or may: BEL, ESC, CAN and SUB.
bool ends_other_osc(std::uint8_t b) noexcept {
  return b == kBel || b == kEsc || b == kCan || b == kSub;
}

}  // namespace

void AgentStatusScanner::scan(std::span<const std::uint8_t> chunk,
                              std::vector<AgentStatusEvent>& events) {
  const std::uint8_t* data = chunk.data();
  const std::size_t n = chunk.size();
  std::size_t i = 0;
  while (i < n) {
    if (state_ == State::ground) {
      // Outside a sequence only ESC matters.
      const void* esc = std::memchr(data + i, kEsc, n - i);
      if (esc == nullptr) return;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - data);
    } else if (state_ == State::osc_other && !osc_escape_ && !ends_other_osc(data[i])) {
      // The text of an OSC that is none of ours only counts towards its length.
      std::size_t j = i + 1;
      while (j < n && !ends_other_osc(data[j])) ++j;
      const std::size_t run = j - i;
      length_ = length_ > std::numeric_limits<std::size_t>::max() - run
                    ? std::numeric_limits<std::size_t>::max()
                    : length_ + run;
      i = j;
      continue;
    }
    step(data[i], events);
    ++i;
  }
}

void AgentStatusScanner::reset() noexcept {
  state_ = State::ground;
  osc_escape_ = false;
  number_.clear();
  payload_.clear();
  mark_.clear();
  mark_done_ = false;
  length_ = 0;
}

void AgentStatusScanner::start_escape() noexcept {
  state_ = State::escape;
  osc_escape_ = false;
  length_ = 1;
}

void AgentStatusScanner::end_osc(bool bell, std::vector<AgentStatusEvent>& events) {
  if (state_ == State::status_payload) {
    if (payload_ == "?") {
      events.push_back(
          AgentStatusEvent{AgentStatusEvent::Query{static_cast<std::uint8_t>(bell ? 1 : 0)}});
    } else {
      events.push_back(AgentStatusEvent{AgentStatusEvent::Report{payload_, length_}});
    }
  } else if (state_ == State::prompt_mark && mark_ == "A") {
    events.push_back(AgentStatusEvent{AgentStatusEvent::PromptStart{}});
  }
  state_ = State::ground;
  payload_.clear();
  // A large report's buffer is not kept for the life of the process.
  if (payload_.capacity() > kAgentStatusMaxReportBytes) payload_.shrink_to_fit();
}

void AgentStatusScanner::step(std::uint8_t b, std::vector<AgentStatusEvent>& events) {
  const bool in_osc = state_ == State::osc_number || state_ == State::status_payload ||
                      state_ == State::prompt_mark || state_ == State::osc_other;
  if (in_osc && length_ != std::numeric_limits<std::size_t>::max()) ++length_;

  if (in_osc && osc_escape_) {
    osc_escape_ = false;
    if (b == '\\') {
      end_osc(false, events);
      return;
    }
    // ESC followed by anything else abandons the OSC and starts a new sequence.
    state_ = State::escape;
    length_ = 1;
  }

  switch (state_) {
    case State::ground:
      if (b == kEsc) start_escape();
      return;
    case State::escape:
      ++length_;
      if (b == 'c') {
        events.push_back(AgentStatusEvent{AgentStatusEvent::Reset{}});
        state_ = State::ground;
      } else if (b == ']') {
        state_ = State::osc_number;
        number_.clear();
      } else if (b == kEsc) {
        start_escape();
      } else {
        state_ = State::ground;
      }
      return;
    default:
      break;
  }

  // Inside an OSC string.
  if (b == kBel) {
    end_osc(true, events);
    return;
  }
  if (b == kEsc) {
    osc_escape_ = true;
    return;
  }
  if (b == kCan || b == kSub) {
    state_ = State::ground;
    payload_.clear();
    return;
  }
  switch (state_) {
    case State::osc_number:
      if (b >= '0' && b <= '9' && number_.size() < kMaxNumberDigits) {
        number_.push_back(static_cast<char>(b));
      } else if (b == ';' && number_ == "7501") {
        state_ = State::status_payload;
        payload_.clear();
      } else if (b == ';' && number_ == "133") {
        state_ = State::prompt_mark;
        mark_.clear();
        mark_done_ = false;
      } else {
        state_ = State::osc_other;
      }
      return;
    case State::status_payload:
      if (payload_.size() < kAgentStatusMaxReportBytes) payload_.push_back(static_cast<char>(b));
      return;
    case State::prompt_mark:
      if (mark_done_) return;
      if (b == ';') {
        mark_done_ = true;
      } else if (mark_.size() < 2) {
        mark_.push_back(static_cast<char>(b));
      }
      return;
    default:
      return;
  }
}

}  // namespace plax::terminal
