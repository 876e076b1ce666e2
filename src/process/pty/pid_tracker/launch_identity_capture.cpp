#include "process/pty/pid_tracker/launch_identity_capture.hpp"

#include "platform/proc_process_table.hpp"

namespace plax {

std::optional<LaunchIdentity> capture_launch_identity(pid_t pid) {
  auto creation = platform::read_process_creation(pid);
  if (!creation) return std::nullopt;
  return LaunchIdentity{pid, creation->creation_file_time};
}

}  // namespace plax
