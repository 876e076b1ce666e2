#pragma once

// The change events an operation queues while it works and sends to the front end once its
// change is committed. Only the project-level effects of process operations live here.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "process/instance/terminal_attention_links.hpp"

namespace plax {

/// Why a project's configuration changed (the `reason` of `project-config-changed`).
enum class ProjectConfigChangedReason : uint8_t {
  YmlChanged,
  ProcessCreated,
  ProcessDeleted,
  Synced,
  Reloaded,
  Reordered,
};

/// The wire text: "yml_changed", "process_created", ...
std::string_view to_text(ProjectConfigChangedReason reason);

/// `project-config-changed` {projectId, reason}.
struct ProjectConfigChanged {
  int64_t project_id = 0;
  ProjectConfigChangedReason reason = ProjectConfigChangedReason::YmlChanged;
  friend bool operator==(const ProjectConfigChanged&, const ProjectConfigChanged&) = default;
};

/// `processes-closed` {projectId, deletedProcessIds}.
struct ProcessesClosed {
  int64_t project_id = 0;
  std::vector<int64_t> deleted_process_ids;
  friend bool operator==(const ProcessesClosed&, const ProcessesClosed&) = default;
};

using MutationEffect = std::variant<ProjectConfigChanged, ProcessesClosed>;

/// The event name of an effect.
std::string_view mutation_effect_event(const MutationEffect& effect);

/// Appends `effect`, except that a "process deleted" config change is dropped when the
/// project's `processes-closed` is already listed (it says more), and a new
/// `processes-closed` first removes the project's listed "process deleted" config changes.
void push_mutation_effect(std::vector<MutationEffect>& effects, MutationEffect effect);

/// Sends one effect as its front-end event; a missing sink or a failed send is logged and
/// otherwise ignored, since the change it reports is committed already.
void emit_mutation_effect(const MutationEffect& effect, EventEmitter* sink);

}  // namespace plax
