#include "process/instance/program_status.hpp"

#include <algorithm>
#include <utility>

namespace plax {
namespace {

using terminal::AgentBlockedKind;
using terminal::AgentStatusState;
using terminal::AgentStatusTable;

std::optional<std::string> effective_app_of(const AgentStatusTable& table, const std::string& id,
                                            const terminal::AgentStatusRecord& record) {
  if (record.app) return record.app;
  std::string prefix = id;
  for (size_t cut = prefix.rfind('/'); cut != std::string::npos; cut = prefix.rfind('/')) {
    prefix.resize(cut);
    auto ancestor = table.entries.find(prefix);
    if (ancestor != table.entries.end() && ancestor->second.app) return ancestor->second.app;
  }
  return std::nullopt;
}

ProgramActivity activity_of(AgentStatusState state) {
  switch (state) {
    case AgentStatusState::idle:
      return ProgramActivity::Idle;
    case AgentStatusState::blocked:
      return ProgramActivity::Blocked;
    case AgentStatusState::working:
      return ProgramActivity::Working;
    case AgentStatusState::done:
    case AgentStatusState::error:
      break;
  }
  return ProgramActivity::None;
}

}  // namespace

std::optional<ProgramAttentionKind> program_attention_kind(AgentStatusState state,
                                                           AgentBlockedKind reason) {
  switch (state) {
    case AgentStatusState::done:
      return ProgramAttentionKind::Finished;
    case AgentStatusState::error:
      return ProgramAttentionKind::Failed;
    case AgentStatusState::blocked:
      switch (reason) {
        case AgentBlockedKind::permission:
          return ProgramAttentionKind::Permission;
        case AgentBlockedKind::question:
          return ProgramAttentionKind::Answer;
        case AgentBlockedKind::auth:
          return ProgramAttentionKind::SignIn;
        case AgentBlockedKind::none:
          break;
      }
      return ProgramAttentionKind::Input;
    case AgentStatusState::idle:
    case AgentStatusState::working:
      break;
  }
  return std::nullopt;
}

std::vector<ProgramListItem> list_program_statuses(const AgentStatusTable& table) {
  std::vector<ProgramListItem> items;
  items.reserve(table.entries.size());
  for (const auto& [id, record] : table.entries) {
    items.push_back(ProgramListItem{id, record.app, record.title, record.msg,
                                    record.progress.has_value(), record.progress.value_or(0),
                                    record.kind, record.state,
                                    effective_app_of(table, id, record)});
  }
  return items;
}

ProgramStatusSummary summarize_program_statuses(const AgentStatusTable& table) {
  ProgramStatusSummary summary;
  bool failed = false;
  bool finished = false;
  for (const auto& [id, record] : table.entries) {
    summary.activity = std::max(summary.activity, activity_of(record.state));
    if (record.state == AgentStatusState::blocked && !summary.attention) {
      summary.attention = program_attention_kind(record.state, record.kind);
    }
    failed = failed || record.state == AgentStatusState::error;
    finished = finished || record.state == AgentStatusState::done;
  }
  if (!summary.attention && failed) summary.attention = ProgramAttentionKind::Failed;
  if (!summary.attention && finished) summary.attention = ProgramAttentionKind::Finished;
  return summary;
}

ProgramStatusCounters take_program_status_counters(AgentStatusTable& table) {
  ProgramStatusCounters counters = {
      std::exchange(table.reports_accepted, 0u), std::exchange(table.reports_settled, 0u),
      std::exchange(table.clears, 0u),           std::exchange(table.reports_rejected, 0u),
      std::exchange(table.prompt_starts, 0u),    std::exchange(table.resets, 0u)};
  return counters;
}

std::optional<ProgramStatusChange> take_program_status_change(AgentStatusTable& table) {
  const ProgramStatusCounters counters = take_program_status_counters(table);
  if (std::all_of(counters.begin(), counters.end(), [](uint32_t c) { return c == 0; })) {
    return std::nullopt;
  }
  return ProgramStatusChange{table.generation, summarize_program_statuses(table), counters,
                             list_program_statuses(table)};
}

}  // namespace plax
