#include "process/instance/output_events/output_events.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/unicode_text.hpp"
#include "process/instance/agent_runtime_collector.hpp"
#include "process/instance/output_events/claude_recap.hpp"
#include "process/instance/output_events/recent_terminal_lines.hpp"

namespace plax {
namespace {

using Clock = std::chrono::steady_clock;

/// Body of a bell's notification.
constexpr std::string_view kBellBody = "Attention requested";

uint8_t agent_tool_byte(const OutputEventProcess& process) {
  return process.agent_tool_type_cell ? process.agent_tool_type_cell->load() : kNoAgentToolType;
}

/// Unset or unknown counts as generic.
AgentToolType agent_tool(const OutputEventProcess& process) {
  return agent_tool_type_from_byte(agent_tool_byte(process)).value_or(AgentToolType::Generic);
}

uint64_t output_run_id(const OutputEventProcess& process) {
  if (!process.output) return 0;
  auto output = process.output->lock();
  if (!output) return 0;
  return (*output)->feed_bookkeeping.output_run.value_or(0);
}

TitledProcess titled_process(const OutputEventProcess& process) {
  return TitledProcess{process.process_id, process.project_id, process.command, process.working_dir,
                       agent_tool_byte(process)};
}

/// The recent text, oldest first, as UTF-8 with invalid sequences replaced.
std::string recent_text(const FeedBatchOutcome& outcome) {
  return outcome.recent_text != nullptr ? text::utf8_lossy(outcome.recent_text->text())
                                        : std::string();
}

void summarise_recap(const OutputEventProcess& process, EventEmitter* emitter,
                     OutputEventMemory& memory, const FeedBatchOutcome& outcome) {
  std::optional<std::string> from_ring = extract_claude_recap(recent_text(outcome));
  if (!from_ring || from_ring == memory.last_recap_seen) return;

  // The screen shows the recap as it finally stands; the ring may hold it mid-redraw.
  std::vector<std::string> lines;
  if (process.output) {
    if (auto output = process.output->lock()) {
      lines = recent_terminal_lines((*output)->grid, kRecapScreenLines);
    }
  }
  std::string screen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) screen += '\n';
    screen += lines[i];
  }
  std::string summary = extract_claude_recap(screen).value_or(*from_ring);
  memory.last_recap_seen = std::move(from_ring);

  if (summary == memory.last_summary_emitted) return;
  if (emitter != nullptr) {
    nlohmann::ordered_json payload;
    payload["processId"] = process.process_id;
    payload["summary"] = summary;
    (void)emitter->emit("process-summary-updated", payload);
  }
  memory.last_summary_emitted = std::move(summary);
}

void apply_title(const OutputEventProcess& process, EventEmitter* emitter,
                 const FeedBatchOutcome& outcome, OutputEventResults& results) {
  const auto& update = outcome.notification.results.title;
  if (!update) {
    results.title_state = TitleState::NoUpdate;
    return;
  }
  const AgentToolType tool = agent_tool(process);
  std::optional<bool> changed;
  if (update->title.empty()) {
    if (tool == AgentToolType::Codex) results.screen_prompt = ScreenPrompt::None;
    if (process.title_store) {
      if (auto title = process.title_store->lock()) {
        changed = (*title)->has_value();
        (*title)->reset();
      }
    }
    results.title_state = TitleState::Cleared;
    results.title_changed = changed.value_or(false);
    if (changed.value_or(false) && emitter != nullptr) {
      emit_process_title_changed(*emitter, titled_process(process), std::nullopt,
                                 output_run_id(process));
      results.title_event_emitted = true;
    }
    return;
  }

  const std::string& text = update->title;
  const bool requests_action = tool == AgentToolType::Codex && title_requests_action(text);
  if (tool == AgentToolType::Codex) {
    results.screen_prompt = requests_action ? ScreenPrompt::Permission : ScreenPrompt::None;
  }
  if (process.title_store) {
    if (auto title = process.title_store->lock()) {
      changed = **title != text;
      if (*changed) **title = text;
    }
  }
  results.title_changed = changed.value_or(false);
  if (requests_action) {
    results.title_state = TitleState::RequestsAction;
  } else {
    results.title_state =
        changed.value_or(false) ? TitleState::SetChanged : TitleState::SetUnchanged;
    if (agent_activity_kind(tool) == AgentActivityKind::TitleWord) {
      results.title_word = title_word_of(text);
    }
  }
  if (changed.value_or(false) && emitter != nullptr) {
    emit_process_title_changed(*emitter, titled_process(process), text, output_run_id(process));
    results.title_event_emitted = true;
  }
}

std::string_view notification_type(uint16_t selector) {
  switch (selector) {
    case 9:
      return "osc9";
    case 99:
      return "osc99";
    case 777:
      return "osc777";
    default:
      return "notification";
  }
}

NotificationAttentionReason notification_reason(std::string_view type) {
  if (type == "bel") return NotificationAttentionReason::TerminalBel;
  if (type == "osc9") return NotificationAttentionReason::TerminalOsc9;
  if (type == "osc99") return NotificationAttentionReason::TerminalOsc99;
  if (type == "osc777") return NotificationAttentionReason::TerminalOsc777;
  return NotificationAttentionReason::TerminalNotification;
}

struct NotificationItem {
  std::string_view type;
  std::optional<std::string> title;
  std::string body;
};

std::vector<NotificationItem> notification_items(const notification::NotificationResults& found) {
  std::vector<NotificationItem> items;
  for (const auto& n : found.notifications) {
    items.push_back(NotificationItem{notification_type(n.selector),
                                     n.title.empty() ? std::nullopt : std::optional(n.title),
                                     n.body});
  }
  // Bells beyond what the rate limit could ever let through in one batch change nothing.
  const uint64_t bells =
      std::min<uint64_t>(found.bells, notification::NotificationResults::kMaxNotifications);
  for (uint64_t i = 0; i < bells; ++i) {
    items.push_back(NotificationItem{"bel", std::nullopt, std::string(kBellBody)});
  }
  return items;
}

void announce_notifications(const OutputEventProcess& process, const OutputEventLinks& links,
                            OutputEventMemory& memory, const FeedBatchOutcome& outcome,
                            Clock::time_point now) {
  if (!links.emitter || !process.notifications_enabled || !process.notifications_enabled->load()) {
    return;
  }
  const auto registry = links.attention_registry.lock();
  if (!registry) return;
  for (NotificationItem& item : notification_items(outcome.notification.results)) {
    if (!memory.limiter.try_acquire(now)) continue;
    const auto revision = registry->emit_revision(NotificationAttentionEntry{
        process.process_id, process.project_id, process.process_name, process.project_name,
        process.kind, item.title, item.body, notification_reason(item.type)});
    if (!revision) continue;
    (void)emit_terminal_notification(
        *links.emitter,
        TerminalNotificationEvent{process.process_id, process.project_id, process.process_name,
                                  process.project_name, std::string(item.type),
                                  std::move(item.title), std::move(item.body), *revision});
  }
}

void report_working_directory(const OutputEventProcess& process, EventEmitter* emitter,
                              const FeedBatchOutcome& outcome) {
  const auto& reported = outcome.notification.results.working_directory;
  // Only a report that names a folder is one; anything else is left as it came.
  if (!reported || !reported->path || !process.working_directory_store) return;
  bool changed = false;
  {
    auto stored = process.working_directory_store->lock();
    if (!stored) return;
    changed = **stored != *reported->path;
    if (changed) **stored = *reported->path;
  }
  if (!changed || emitter == nullptr) return;
  nlohmann::ordered_json payload;
  payload["processId"] = process.process_id;
  payload["projectId"] = process.project_id;
  payload["workingDirectory"] = *reported->path;
  payload["runId"] = output_run_id(process);
  (void)emitter->emit("process-working-directory-changed", payload);
}

void write_clipboard(const OutputEventProcess& process, const OutputEventLinks& links,
                     const std::vector<std::string>& payloads) {
  for (const std::string& text : payloads) {
    std::expected<void, std::string> written =
        links.clipboard ? links.clipboard->write(text)
                        : std::unexpected(std::string(kTerminalClipboardUnavailable));
    if (!written) {
      log_info(fmt::format("Process {}", process.process_id),
               "Failed to write OSC 52 clipboard payload (bytes={}): {}", text.size(),
               written.error());
    }
  }
}

}  // namespace

OutputEventProcess output_event_process(const ProcessInstance& instance) {
  OutputEventProcess process;
  process.process_id = instance.process_id;
  process.project_id = instance.project_id;
  process.process_name = instance.name;
  process.project_name = instance.project_name;
  process.kind = instance.kind;
  process.command = instance.command;
  process.working_dir = instance.working_dir;
  process.agent_tool_type_cell = instance.agent_tool_type_cell;
  process.output = instance.output;
  process.title_store = instance.last_title;
  process.working_directory_store = instance.last_working_directory;
  process.notifications_enabled = instance.terminal_notifications_enabled;
  process.activity_generation = instance.activity_generation;
  return process;
}

TitleFindings OutputEventResults::title_findings() const {
  return TitleFindings{static_cast<ScreenPromptState>(screen_prompt), title_state, title_changed,
                       title_word};
}

OutputEventResults derive_output_events(const OutputEventProcess& process,
                                        const OutputEventLinks& links, OutputEventMemory& memory,
                                        const FeedBatchOutcome& outcome,
                                        const std::vector<std::string>& clipboard_payloads,
                                        Clock::time_point now) {
  OutputEventResults results;
  results.screen_prompt = outcome.screen_prompt;
  EventEmitter* emitter = links.emitter.get();

  if (outcome.visible_text && process.kind == ProcessKind::Agent &&
      agent_tool(process) == AgentToolType::Claude) {
    summarise_recap(process, emitter, memory, outcome);
  }
  apply_title(process, emitter, outcome, results);
  announce_notifications(process, links, memory, outcome, now);
  if (outcome.program_status_change) {
    notify_program_status(emitter,
                          NotifiedProcess{process.process_id, process.project_id,
                                          process.process_name, process.project_name, process.kind,
                                          links.attention_registry, process.notifications_enabled},
                          memory.program_status, outcome.program_status_change->programs,
                          memory.limiter, now);
  }
  report_working_directory(process, emitter, outcome);
  if (outcome.batch_bytes > 0 && links.activity && process.activity_generation) {
    links.activity->touch(process.process_id, *process.activity_generation);
  }
  write_clipboard(process, links, clipboard_payloads);
  return results;
}

bool emit_output_activity(const OutputEventProcess& process, EventEmitter* emitter,
                          OutputEventMemory& memory, bool visible_text, bool screen_changed,
                          Clock::time_point now) {
  const bool watched_kind =
      process.kind == ProcessKind::Terminal || process.kind == ProcessKind::Agent;
  if (!watched_kind || !visible_text || !screen_changed || emitter == nullptr) return false;
  if (now - memory.output_activity_at < kOutputActivityInterval) return false;
  nlohmann::ordered_json payload;
  payload["processId"] = process.process_id;
  payload["hasMeaningfulVisibleOutput"] = true;
  (void)emitter->emit("process-output-activity", payload);
  memory.output_activity_at = now;
  return true;
}

}  // namespace plax
