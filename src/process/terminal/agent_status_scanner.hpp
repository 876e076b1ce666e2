#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "process/terminal/agent_status.hpp"

namespace plax::terminal {

/// Finds agent status reports (OSC 7501), their query, shell prompt marks (OSC 133 ; A)
/// and RIS in a process's raw output, keeping its place across chunks so that a sequence
/// split by a read is still found.
///
/// It keeps at most kAgentStatusMaxReportBytes of a report's payload; longer reports are
/// still measured to their end so that they can be rejected.
class AgentStatusScanner {
 public:
  /// Scans one chunk and appends the complete sequences found, in output order.
  void scan(std::span<const std::uint8_t> chunk, std::vector<AgentStatusEvent>& events);

  /// Forgets any partial sequence.
  void reset() noexcept;

 private:
  enum class State : std::uint8_t {
    ground,
    escape,
    /// Reading the OSC number after ESC ].
    osc_number,
    /// Inside OSC 7501 ; (payload).
    status_payload,
    /// Inside OSC 133 ; reading the first parameter.
    prompt_mark,
    /// Inside any other OSC, waiting for its end.
    osc_other,
  };

  void step(std::uint8_t byte, std::vector<AgentStatusEvent>& events);
  void end_osc(bool bell, std::vector<AgentStatusEvent>& events);
  void start_escape() noexcept;

  State state_ = State::ground;
  /// ESC seen inside an OSC: the next byte decides between ST and a new sequence.
  bool osc_escape_ = false;
  std::string number_;
  std::string payload_;
  /// Bytes of the current sequence from its ESC on.
  std::size_t length_ = 0;
  /// OSC 133: the first parameter read so far ("A" is the prompt start).
  std::string mark_;
  bool mark_done_ = false;
};

}  // namespace plax::terminal
