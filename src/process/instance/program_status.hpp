#pragma once

// What the programs in a terminal are doing, derived from the program-status reports the
// terminal model keeps: the overall activity, the most urgent reason to look, and a flat
// list of the programs with the application each belongs to.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process/terminal/agent_status.hpp"

namespace plax {

enum class ProgramActivity : uint8_t { None = 0, Idle = 1, Blocked = 2, Working = 3 };

enum class ProgramAttentionKind : uint8_t {
  Permission = 0,
  Answer = 1,
  SignIn = 2,
  Input = 3,
  Failed = 4,
  Finished = 5,
};

struct ProgramListItem {
  std::string id;
  std::optional<std::string> app;
  std::optional<std::string> title;
  std::optional<std::string> msg;
  bool progress_present = false;
  uint8_t progress = 0;
  terminal::AgentBlockedKind blocked_reason = terminal::AgentBlockedKind::none;
  terminal::AgentStatusState state = terminal::AgentStatusState::idle;
  /// The program's own app, else that of its nearest ancestor that has one.
  std::optional<std::string> effective_app;

  friend bool operator==(const ProgramListItem&, const ProgramListItem&) = default;
};

struct ProgramStatusSummary {
  ProgramActivity activity = ProgramActivity::None;
  std::optional<ProgramAttentionKind> attention;

  friend bool operator==(const ProgramStatusSummary&, const ProgramStatusSummary&) = default;
};

/// The six counters of the status table since they were last taken: updates, updates into
/// a settled state, removals, rejected reports, prompt resets, full resets.
using ProgramStatusCounters = std::array<uint32_t, 6>;

/// What changed in the program statuses during one batch.
struct ProgramStatusChange {
  uint64_t revision = 0;
  ProgramStatusSummary summary;
  ProgramStatusCounters counters{};
  std::vector<ProgramListItem> programs;
};

/// The attention a single program asks for: settled or blocked programs only.
std::optional<ProgramAttentionKind> program_attention_kind(terminal::AgentStatusState state,
                                                           terminal::AgentBlockedKind reason);

std::vector<ProgramListItem> list_program_statuses(const terminal::AgentStatusTable& table);

ProgramStatusSummary summarize_program_statuses(const terminal::AgentStatusTable& table);

/// Reads the counters and sets them to 0.
ProgramStatusCounters take_program_status_counters(terminal::AgentStatusTable& table);

/// The change of a batch, absent when the counters were all 0.
std::optional<ProgramStatusChange> take_program_status_change(terminal::AgentStatusTable& table);

}  // namespace plax
