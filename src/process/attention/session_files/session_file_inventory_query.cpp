#include "process/attention/session_files/session_file_inventory_query.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <utility>

#include "blocking_command/blocking_command.hpp"
#include "process/attention/session_files/session_file_inventory_helper.hpp"

namespace plax::attention {
namespace {

std::unexpected<FileInventoryError> unavailable() {
  return std::unexpected(FileInventoryError::Unavailable);
}

/// The process-id list of the helper's command line, or why the request is refused unrun.
std::expected<std::string, FileInventoryError> inventory_request_list(
    std::span<const std::int32_t> pids) {
  if (pids.size() > kMaxInventoryProcesses) {
    return std::unexpected(FileInventoryError::TooManyFileDescriptors);
  }
  std::string list;
  for (const std::int32_t pid : pids) {
    if (pid < 1) return unavailable();
    if (!list.empty()) list += ',';
    list += std::to_string(pid);
  }
  return list;
}

}  // namespace

std::expected<FileInventory, FileInventoryError> collect_file_inventory_output(
    std::string_view output, std::span<const std::int32_t> pids) {
  FileInventory inventory;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(kFileInventoryLinePrefix)) continue;
    auto entry = parse_file_inventory_json(line.substr(kFileInventoryLinePrefix.size()));
    if (!entry) return unavailable();
    if (std::find(pids.begin(), pids.end(), entry->first) == pids.end()) return unavailable();
    if (!inventory.emplace(entry->first, std::move(entry->second)).second) return unavailable();
  }
  if (inventory.size() != pids.size()) return unavailable();
  return inventory;
}

std::expected<FileInventory, FileInventoryError> query_session_file_inventory_with(
    const std::filesystem::path& helper_program, std::span<const std::int32_t> pids) {
  if (pids.empty()) return FileInventory{};
  auto list = inventory_request_list(pids);
  if (!list) return std::unexpected(list.error());
  PreparedCommand command;
  command.program = helper_program.native();
  command.args = {std::string(kSessionFileInventoryFlag), std::move(*list)};
  command.stdin_mode = platform::StdioMode::Null;
  command.stdout_mode = platform::StdioMode::Pipe;
  command.stderr_mode = platform::StdioMode::Null;
  const std::atomic<bool> never_cancelled{false};
  auto run = run_inspection_command(command, kInventoryHelperDeadlineSeconds,
                                    kInventoryHelperOutputLimit, never_cancelled);
  if (!run || run->exit_code != 0) return unavailable();
  return collect_file_inventory_output(run->stdout, pids);
}

std::expected<FileInventory, FileInventoryError> query_session_file_inventory(
    std::span<const std::int32_t> pids) {
  if (pids.empty()) return FileInventory{};
  // A refused request is refused before the program is looked for.
  if (auto list = inventory_request_list(pids); !list) return std::unexpected(list.error());
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return unavailable();
  return query_session_file_inventory_with(self, pids);
}

}  // namespace plax::attention
