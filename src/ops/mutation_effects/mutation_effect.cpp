#include "ops/mutation_effects/mutation_effect.hpp"

#include <algorithm>

#include "common/log.hpp"

namespace plax {
namespace {

bool is_process_deleted_change_of(const MutationEffect& effect, int64_t project_id) {
  const auto* change = std::get_if<ProjectConfigChanged>(&effect);
  return change != nullptr && change->project_id == project_id &&
         change->reason == ProjectConfigChangedReason::ProcessDeleted;
}

bool is_processes_closed_of(const MutationEffect& effect, int64_t project_id) {
  const auto* closed = std::get_if<ProcessesClosed>(&effect);
  return closed != nullptr && closed->project_id == project_id;
}

nlohmann::ordered_json payload_of(const MutationEffect& effect) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  if (const auto* change = std::get_if<ProjectConfigChanged>(&effect)) {
    payload["projectId"] = change->project_id;
    payload["reason"] = to_text(change->reason);
  } else {
    const auto& closed = std::get<ProcessesClosed>(effect);
    payload["projectId"] = closed.project_id;
    payload["deletedProcessIds"] = closed.deleted_process_ids;
  }
  return payload;
}

}  // namespace

std::string_view to_text(ProjectConfigChangedReason reason) {
  switch (reason) {
    case ProjectConfigChangedReason::YmlChanged:
      return "yml_changed";
    case ProjectConfigChangedReason::ProcessCreated:
      return "process_created";
    case ProjectConfigChangedReason::ProcessDeleted:
      return "process_deleted";
    case ProjectConfigChangedReason::Synced:
      return "synced";
    case ProjectConfigChangedReason::Reloaded:
      return "reloaded";
    case ProjectConfigChangedReason::Reordered:
      return "reordered";
  }
  return "yml_changed";
}

std::string_view mutation_effect_event(const MutationEffect& effect) {
  return std::holds_alternative<ProjectConfigChanged>(effect) ? "project-config-changed"
                                                              : "processes-closed";
}

void push_mutation_effect(std::vector<MutationEffect>& effects, MutationEffect effect) {
  if (const auto* change = std::get_if<ProjectConfigChanged>(&effect)) {
    const int64_t project_id = change->project_id;
    if (change->reason == ProjectConfigChangedReason::ProcessDeleted &&
        std::ranges::any_of(effects, [&](const MutationEffect& listed) {
          return is_processes_closed_of(listed, project_id);
        })) {
      return;
    }
  } else {
    const int64_t project_id = std::get<ProcessesClosed>(effect).project_id;
    std::erase_if(effects, [&](const MutationEffect& listed) {
      return is_process_deleted_change_of(listed, project_id);
    });
  }
  effects.push_back(std::move(effect));
}

void emit_mutation_effect(const MutationEffect& effect, EventEmitter* sink) {
  const std::string_view event = mutation_effect_event(effect);
  if (sink == nullptr) return;
  if (auto sent = sink->emit(event, payload_of(effect)); !sent) {
    log_info("Processes", "Failed to emit {}: {}", event, sent.error());
  }
}

}  // namespace plax
