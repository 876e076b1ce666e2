#include "process/supervision/staging/staged_instance.hpp"

#include <algorithm>

#include "platform/shell_program.hpp"
#include "process/terminal/grid_rebuild.hpp"

namespace plax {
namespace {

/// The smallest terminal is 2 by 2.
uint16_t terminal_dimension(uint16_t value) { return value < 3 ? uint16_t{2} : value; }

}  // namespace

std::filesystem::path strip_verbatim_working_dir(const std::filesystem::path& path) {
  const std::string text = path.string();
  std::string stripped = strip_verbatim_prefix(text);
  if (stripped == text) return path;
  return std::filesystem::path(std::move(stripped));
}

ProcessInstance build_launch_environment(ProcessLaunchConfig config,
                                         const std::filesystem::path& project_path) {
  std::filesystem::path folder = project_path;
  if (!config.working_dir.empty()) folder /= config.working_dir;
  config.working_dir = strip_verbatim_working_dir(folder).string();
  // The instance takes the terminal model, history, shared cells and the process variables
  // from the configuration; the agent state dispatcher of a still-living run is shared.
  return new_process_instance(std::move(config));
}

void resize_instance_terminal(ProcessInstance& instance, uint16_t cols, uint16_t rows) {
  cols = terminal_dimension(cols);
  rows = terminal_dimension(rows);
  {
    // A poisoned terminal model is still the run's only picture: resize it as it stands.
    auto output = instance.output->lock_ignoring_poison();
    terminal::rebuild_terminal_grid(*output, cols, rows);
  }
  instance.cols = cols;
  instance.rows = rows;
}

void set_agent_tool_type(ProcessInstance& instance, uint8_t tool_type) {
  instance.agent_tool_type = agent_tool_type_from_byte(tool_type);
  if (instance.agent_tool_type_cell) {
    instance.agent_tool_type_cell->store(instance.agent_tool_type ? tool_type : kNoAgentToolType);
  }
}

std::vector<std::string> list_attached_viewer_ids(terminal::TerminalPatchStreamLock& stream) {
  auto locked = stream.lock();
  if (!locked) return {};
  std::vector<std::string> ids;
  ids.reserve((*locked)->viewers.size());
  for (const auto& [attach_id, cursor] : (*locked)->viewers) ids.push_back(attach_id);
  // The stream keeps its viewers unordered; callers and their notices get a stable order.
  std::ranges::sort(ids);
  return ids;
}

}  // namespace plax
