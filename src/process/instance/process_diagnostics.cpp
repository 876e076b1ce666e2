#include "process/instance/process_diagnostics.hpp"

#include <algorithm>
#include <limits>
#include <typeinfo>
#include <vector>

#include "common/log.hpp"
#include "process/instance/command_program_label.hpp"
#include "process/terminal/grid/render_cache.hpp"

namespace plax {
namespace {

constexpr size_t kSummaryPatches = 4;

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> process_diagnostic_snapshot(
    const ProcessInstance& instance) {
  bool has_session_id = false;
  if (instance.agent) {
    auto held = instance.agent->has_current_session_id();
    if (!held) return std::unexpected(held.error());
    has_session_id = *held;
  }
  nlohmann::ordered_json snapshot;
  snapshot["instanceId"] = instance.process_id;
  snapshot["name"] = instance.name;
  snapshot["projectId"] = instance.project_id;
  snapshot["projectName"] = instance.project_name;
  snapshot["status"] = process_status_wire_name(instance.status);
  snapshot["kind"] = process_kind_log_name(instance.kind);
  snapshot["command"] = command_program_label(instance.command);
  snapshot["workingDir"] = instance.working_dir.empty() ? "empty" : "set";
  snapshot["cols"] = instance.cols;
  snapshot["rows"] = instance.rows;
  snapshot["exitCode"] = optional_json(instance.exit_code);
  snapshot["pid"] = optional_json(instance.pid);
  snapshot["hasPty"] = instance.pty_session.has_value();
  snapshot["isAdopted"] = instance.is_adopted;
  snapshot["pendingExitTransition"] = instance.pending_exit_transition.has_value();
  snapshot["hasReceivedHumanInput"] = instance.last_human_input_millis != 0;
  snapshot["lastHumanInputMillis"] = instance.last_human_input_millis;
  snapshot["lastSessionId"] = has_session_id ? "set" : "none";
  snapshot["agentToolType"] =
      instance.agent_tool_type
          ? nlohmann::ordered_json(agent_tool_type_name(*instance.agent_tool_type))
          : nlohmann::ordered_json(nullptr);
  snapshot["autoRestart"] = instance.auto_restart->load();
  snapshot["terminalNotificationsEnabled"] = instance.terminal_notifications_enabled->load();
  snapshot["oscTitleUpdatesEnabled"] = instance.osc_title_updates_enabled->load();
  if (instance.started_at) {
    const auto uptime = std::chrono::steady_clock::now() - *instance.started_at;
    snapshot["uptimeMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(uptime).count();
  }
  return snapshot;
}

nlohmann::ordered_json exit_fanout_summary(const ExitPatchFanout& fanout) {
  nlohmann::ordered_json patches = nlohmann::ordered_json::array();
  for (size_t i = 0; i < fanout.patches.size() && i < kSummaryPatches; ++i) {
    const ExitFanoutPatch& patch = fanout.patches[i];
    patches.push_back({{"attachId", patch.attach_id},
                       {"runEpoch", patch.run_epoch},
                       {"fromScreenSeq", patch.from_screen_seq},
                       {"toScreenSeq", patch.to_screen_seq},
                       {"opCount", patch.op_count}});
  }
  nlohmann::ordered_json summary;
  summary["patchCount"] = fanout.patch_count;
  summary["invalidatedAttachIds"] = fanout.invalidated_attach_ids;
  summary["patches"] = std::move(patches);
  return summary;
}

nlohmann::ordered_json poisoned_record_json() {
  return nlohmann::ordered_json{{"lock", "poisoned"}};
}

namespace {

template <typename Lock, typename Summary>
nlohmann::ordered_json summarise_locked(const std::shared_ptr<Lock>& lock, Summary summary) {
  if (!lock) return nullptr;
  auto guard = lock->lock();
  if (!guard) return poisoned_record_json();
  return summary(**guard);
}

}  // namespace

TerminalPanicRecords terminal_panic_records(const ProcessInstance& instance) {
  return {instance.last_title, instance.output, instance.history, nullptr};
}

std::string panic_payload_text(const std::exception_ptr& failure) {
  if (!failure) return "non-string panic payload";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text ? std::string(text) : std::string("non-string panic payload");
  } catch (...) {
    return "non-string panic payload";
  }
}

nlohmann::ordered_json output_diagnostics_json(ProcessOutputState& output) {
  const terminal::TerminalStateSummary summary = terminal::terminal_state_summary(output.grid);
  nlohmann::ordered_json frame;
  frame["screenSeq"] = summary.screen_sequence;
  frame["bufferKind"] = summary.alternate_screen_active ? "alt" : "main";
  frame["rows"] = summary.rows;
  frame["cols"] = summary.cols;
  frame["historyLineCount"] = summary.scrollback_len;
  nlohmann::ordered_json json;
  json["runId"] = output.run_epoch;
  json["totalBytes"] = output.total_output_bytes;
  json["frame"] = std::move(frame);
  return json;
}

nlohmann::ordered_json history_diagnostics_json(const terminal::TerminalHistory& history) {
  const std::optional<uint64_t> last = history.newest_line_id();
  nlohmann::ordered_json json;
  json["runEpoch"] = history.run_epoch();
  json["historyGeneration"] = history.history_generation();
  json["len"] = history.retained_count();
  json["firstLineId"] = optional_json(history.first_retained_line_id());
  json["lastLineId"] = optional_json(last);
  json["nextLineId"] = history.next_line_id();
  std::optional<uint64_t> anchor;
  if (last) anchor = *last == std::numeric_limits<uint64_t>::max() ? *last : *last + 1;
  json["historyAnchorLineId"] = optional_json(anchor);
  return json;
}

nlohmann::ordered_json document_position_json(const terminal::TerminalDocumentHeader& document) {
  nlohmann::ordered_json json;
  json["terminalId"] = document.terminal_id;
  json["runEpoch"] = document.run_epoch;
  json["screenSeq"] = document.screen_sequence;
  json["historyAnchorLineId"] = optional_json(document.history_anchor_line_id);
  json["historyGeneration"] = document.history_generation;
  return json;
}

nlohmann::ordered_json terminal_panic_diagnostics(int64_t process_id, std::string_view stage,
                                                  std::string_view panic_payload,
                                                  nlohmann::ordered_json extra,
                                                  const TerminalPanicRecords& records,
                                                  std::chrono::steady_clock::time_point now) {
  nlohmann::ordered_json json;
  json["processId"] = process_id;
  json["stage"] = stage;
  json["panicPayload"] = panic_payload;
  json["extra"] = std::move(extra);
  json["oscTitle"] = nullptr;
  if (records.osc_title) {
    if (auto title = records.osc_title->lock(); title && **title) json["oscTitle"] = ***title;
  }
  json["output"] = summarise_locked(
      records.output, [](ProcessOutputState& output) { return output_diagnostics_json(output); });
  json["terminalHistory"] = summarise_locked(
      records.history,
      [](terminal::TerminalHistory& history) { return history_diagnostics_json(history); });
  json["terminalPatchStream"] =
      records.patch_stream ? records.patch_stream(now) : nlohmann::ordered_json(nullptr);
  return json;
}

void log_terminal_panic_diagnostics(int64_t process_id, std::string_view stage,
                                    const std::exception_ptr& failure,
                                    const TerminalPanicRecords& records,
                                    nlohmann::ordered_json extra) {
  const nlohmann::ordered_json json =
      terminal_panic_diagnostics(process_id, stage, panic_payload_text(failure), std::move(extra),
                                 records, std::chrono::steady_clock::now());
  log_raw_line("[terminal-panic-diagnostics] " +
               json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

nlohmann::ordered_json process_stage_extra(const ProcessInstance& instance,
                                           nlohmann::ordered_json stage_extra) {
  auto snapshot = process_diagnostic_snapshot(instance);
  nlohmann::ordered_json json;
  json["process"] = snapshot ? std::move(*snapshot) : nlohmann::ordered_json(nullptr);
  json["stageExtra"] = std::move(stage_extra);
  return json;
}

nlohmann::ordered_json terminal_document_stage_extra(const ProcessInstance& instance,
                                                     int64_t requested_process_id,
                                                     bool emit_diagnostics_baseline) {
  nlohmann::ordered_json stage_extra;
  stage_extra["requestedProcessId"] = requested_process_id;
  stage_extra["emitDiagnosticsBaseline"] = emit_diagnostics_baseline;
  return process_stage_extra(instance, std::move(stage_extra));
}

nlohmann::ordered_json terminal_diagnostics_record(std::string_view level, std::string_view message,
                                                   nlohmann::ordered_json meta,
                                                   std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  const int64_t millis =
      since_epoch.count() > 0
          ? std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count()
          : 0;
  nlohmann::ordered_json json;
  json["ts"] = std::to_string(millis);
  json["source"] = kTerminalDiagnosticsSource;
  json["level"] = level;
  json["message"] = message;
  json["meta"] = std::move(meta);
  return json;
}

void write_terminal_diagnostics_record(std::string_view level, std::string_view message,
                                       nlohmann::ordered_json meta) {
  const nlohmann::ordered_json json = terminal_diagnostics_record(level, message, std::move(meta),
                                                                  std::chrono::system_clock::now());
  std::string line;
  line.reserve(128);
  try {
    line = json.dump();
  } catch (const nlohmann::json::exception&) {
    // A text that is not UTF-8 cannot be serialised: the record is left out.
    return;
  }
  log_raw_line(line);
}

}  // namespace plax
