#include "process/manager/shutdown/taskkill_process_tree.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/unicode_text.hpp"
#include "platform/pidfd_process.hpp"
#include "process/instance/process_tree_kill.hpp"

namespace plax {

namespace {

// The code a failed kill reports: there is no separate tool whose code could be carried.
constexpr int32_t kKillFailedCode = 1;

void append_failure(std::string& failures, std::string_view failure) {
  if (!failures.empty()) failures += "; ";
  failures += failure;
}

}  // namespace

std::string tree_kill_status(int32_t exit_code) {
  if (exit_code < 0) return fmt::format("0x{:x}", static_cast<uint32_t>(exit_code));
  return fmt::format("exit code: {}", exit_code);
}

std::string quote_tree_kill_output(std::string_view bytes) {
  const std::string text = text::utf8_lossy(bytes);
  const std::string_view trimmed = text::trim_white_space(text);
  std::string quoted = "\"";
  for (size_t pos = 0; pos < trimmed.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(trimmed, pos);
    const char32_t c = decoded.code_point;
    switch (c) {
      case U'"':
        quoted += "\\\"";
        break;
      case U'\\':
        quoted += "\\\\";
        break;
      case U'\n':
        quoted += "\\n";
        break;
      case U'\r':
        quoted += "\\r";
        break;
      case U'\t':
        quoted += "\\t";
        break;
      case U'\0':
        quoted += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          quoted += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          quoted.append(trimmed.substr(pos, decoded.length));
        }
    }
    pos += decoded.length;
  }
  quoted += '"';
  return quoted;
}

std::string tree_kill_launch_failure(std::string_view context, uint32_t pid, bool force,
                                     std::string_view error) {
  return fmt::format(
      "[taskkill_process_tree] failed to launch taskkill context={} pid={} force={}: {}", context,
      pid, force, error);
}

std::string tree_kill_exit_failure(std::string_view context, uint32_t pid, bool force,
                                   int32_t exit_code, std::string_view stdout_bytes,
                                   std::string_view stderr_bytes) {
  return fmt::format(
      "[taskkill_process_tree] taskkill failed context={} pid={} force={} status={} stdout={} "
      "stderr={}",
      context, pid, force, tree_kill_status(exit_code), quote_tree_kill_output(stdout_bytes),
      quote_tree_kill_output(stderr_bytes));
}

std::expected<void, std::string> taskkill_process_tree(uint32_t pid, bool force,
                                                       std::string_view context) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(tree_kill_exit_failure(context, pid, force, kKillFailedCode, "", why));
  };
  // Signalling group 1 (or "group" 0) would reach every process of the system.
  if (pid <= 1 || pid > static_cast<uint32_t>(INT32_MAX)) {
    return fail(fmt::format("refusing to end the tree of process {}", pid));
  }
  const auto root_pid = static_cast<pid_t>(pid);
  auto root = platform::PidfdProcess::open(root_pid);
  if (!root) {
    if (root.error() == IoError::from_errno(ESRCH)) {
      return fail(fmt::format("process {} not found", pid));
    }
    return fail(fmt::format("process {}: {}", pid, root.error().display()));
  }
  auto descendants = hold_process_descendants(root_pid);
  if (!descendants) {
    return std::unexpected(tree_kill_launch_failure(context, pid, force, descendants.error()));
  }

  const int signal_number = force ? SIGKILL : SIGTERM;
  std::string failures;
  // The root leads its own group when it was started in a session of its own; its pid is
  // held (un-reaped or through the pidfd above), so the group id still names that group.
  if (getpgid(root_pid) == root_pid && ::kill(-root_pid, signal_number) != 0 && errno != ESRCH) {
    append_failure(failures, fmt::format("process group {}: {}", pid,
                                         IoError::from_errno(errno, "kill").display()));
  }
  if (auto sent = root->send_signal(signal_number);
      !sent && sent.error() != IoError::from_errno(ESRCH)) {
    append_failure(failures, fmt::format("process {}: {}", pid, sent.error().display()));
  }
  if (auto sent = signal_held_descendants(*descendants, signal_number); !sent) {
    append_failure(failures, sent.error());
  }
  if (!failures.empty()) return fail(failures);
  return {};
}

}  // namespace plax
