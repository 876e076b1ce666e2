#include "process/instance/process_diagnostics.hpp"

#include "process/instance/command_program_label.hpp"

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

}  // namespace plax
