#include "process/attention/identity/process_identity.hpp"

#include "platform/proc_process_table.hpp"

namespace plax::attention {

std::optional<ProcessIdentity> query_process_identity(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto stat = platform::read_proc_stat(pid);
  // A zombie or dead process has exited; only a running process has an identity here.
  if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') return std::nullopt;
  const auto creation = platform::read_process_creation(pid);
  if (!creation || creation->creation_file_time == 0 || creation->ppid != stat->ppid) {
    return std::nullopt;
  }
  return ProcessIdentity{creation->ppid >= 1, creation->ppid, creation->creation_file_time};
}

std::optional<std::string> query_process_start_text(
    std::int32_t /*pid*/, const std::map<std::string, std::string>& /*environment*/) {
  return std::nullopt;
}

}  // namespace plax::attention
