#include "process/attention/session_files/session_file_inventory_helper.hpp"

#include <charconv>

#include "platform/proc_process_table.hpp"

namespace plax::attention {
namespace {

/// The start ticks of a process that is running (not a zombie), or nothing.
std::optional<std::uint64_t> live_start_ticks(std::int32_t pid) {
  const auto stat = platform::read_proc_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') {
    return std::nullopt;
  }
  return stat->start_ticks;
}

/// Writes the whole text; false on any failure.
bool write_all(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

std::optional<std::vector<std::int32_t>> parse_inventory_pid_list(std::string_view list) {
  if (list.size() > kMaxInventoryPidListBytes) return std::nullopt;
  std::vector<std::int32_t> pids;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view piece = list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), pid);
    if (piece.empty() || error != std::errc{} || end != piece.data() + piece.size() || pid < 1) {
      return std::nullopt;
    }
    pids.push_back(pid);
    if (pids.size() > kMaxInventoryProcesses) return std::nullopt;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pids;
}

ProcessFileList inventory_process_files(std::int32_t pid) {
  const auto started = live_start_ticks(pid);
  if (!started) return FileInventoryError::Unavailable;
  auto files = list_process_open_files(pid);
  if (!files) {
    return files.error() == OpenFilesFailure::TooManyFiles
               ? FileInventoryError::TooManyFileDescriptors
               : FileInventoryError::Unavailable;
  }
  // The descriptors must be those of the process first seen, not of a successor under the
  // same pid.
  if (live_start_ticks(pid) != started) return FileInventoryError::Unavailable;
  std::vector<OpenFilePath> list;
  list.reserve(files->size());
  for (OpenFileEntry& file : *files) {
    list.push_back({std::move(file.path), open_file_identity(file.identity), file.writable});
  }
  return list;
}

int run_session_file_inventory_helper(std::span<const std::string> args, std::FILE* out) {
  if (args.size() != 2 || args[0] != kSessionFileInventoryFlag) return kInventoryHelperFailed;
  const auto pids = parse_inventory_pid_list(args[1]);
  if (!pids) return kInventoryHelperFailed;
  ::flockfile(out);
  int code = kInventoryHelperOk;
  for (const std::int32_t pid : *pids) {
    const auto json = format_file_inventory_json(pid, inventory_process_files(pid));
    if (!json || !write_all(out, kFileInventoryLinePrefix) || !write_all(out, *json) ||
        !write_all(out, "\n") || std::fflush(out) != 0) {
      code = kInventoryHelperFailed;
      break;
    }
  }
  ::funlockfile(out);
  return code;
}

}  // namespace plax::attention
