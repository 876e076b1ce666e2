#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace plax::terminal {

/// What the output batch hint learned about one CSI sequence while reading it.
struct CsiSummary {
  /// A byte 0x3C..0x3F (< = > ?) came before any parameter.
  bool private_marker_seen = false;
  std::uint8_t private_marker = 0;
  /// A byte 0x20..0x2F came; intermediate is the first such byte.
  bool intermediate_seen = false;
  std::uint8_t intermediate = 0;
  bool second_intermediate = false;
  /// A parameter was 3, 5, 6, 47, 1047, 1048 or 1049 (the modes that redraw or switch screens).
  bool screen_mode_param = false;
};

/// Whether a CSI sequence moves the cursor or edits the screen, which tells a chunk that
/// redraws in place (progress bars, spinners, full-screen programs) from one that appends.
bool is_screen_editing_csi(const CsiSummary& summary, std::uint8_t final_byte) noexcept;

/// What one collection pass found about the agent running in a process.
struct AgentRuntimeObservation {
  std::uint64_t run_epoch = 0;
  /// The agent's semantic state as the analyzer packs it.
  std::uint32_t packed_state = 0;
};

/// Consulted per process by the output collection to follow the agent running in it.
class AgentRuntimeCollector {
 public:
  virtual ~AgentRuntimeCollector() = default;
  /// Looks at one batch of output; absent when there is nothing to report.
  virtual std::optional<AgentRuntimeObservation> collect(std::span<const std::uint8_t> output) = 0;
};

/// The collector of a process without agent runtime collection: it never reports anything.
class DisabledAgentRuntimeCollector final : public AgentRuntimeCollector {
 public:
  std::optional<AgentRuntimeObservation> collect(std::span<const std::uint8_t>) override {
    return std::nullopt;
  }
};

}  // namespace plax::terminal
