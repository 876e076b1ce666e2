#include "process/attention/discovery/opencode_run_log_discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "common/unicode_text.hpp"
#include "platform/unique_fd.hpp"
#include "process/attention/discovery/discovery_polling.hpp"
#include "process/attention/evidence/log_line_fields.hpp"
#include "process/attention/evidence/process_file_inventory.hpp"

namespace plax::attention {
namespace {

constexpr std::string_view kRunStartMessage = "creating instance";
constexpr std::string_view kSessionCreatedMessage = "created";

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool field_is(std::string_view line, std::string_view key, std::string_view value) {
  auto field = log_line_field(line, key);
  return field && *field == value;
}

template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The log's status without following a final link; nothing when it cannot be read.
std::optional<struct stat> run_log_status(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

}  // namespace

bool is_opencode_session_id(std::string_view text) {
  if (text.size() != 30 || !text.starts_with("ses_")) return false;
  for (char c : text.substr(4)) {
    if (!ascii_alnum(c)) return false;
  }
  return true;
}

uint64_t run_log_start_offset(const RunLogBaseline& baseline, uint64_t length_now) {
  const bool same_log = baseline.identity_words == std::array<uint64_t, 3>{};
  if (!baseline.existed || !same_log) return 0;
  return std::min(baseline.length, length_now);
}

std::expected<std::optional<std::string>, RunLogScanFailure> find_opencode_session(
    std::string_view text, const std::string& launch_cwd, int64_t launch_ms, int64_t now_ms) {
  std::set<std::string> runs;
  for_each_line(text, [&](std::string_view line) {
    if (!field_is(line, "message", kRunStartMessage) || !field_is(line, "directory", launch_cwd) ||
        !log_line_in_window(line, launch_ms, now_ms)) {
      return;
    }
    if (auto run = log_line_field(line, "run")) runs.insert(*run);
  });
  if (runs.size() >= 2) return std::unexpected(RunLogScanFailure{});
  if (runs.empty()) return std::nullopt;

  const std::string& run = *runs.begin();
  std::set<std::string> sessions;
  for_each_line(text, [&](std::string_view line) {
    if (!field_is(line, "run", run) || !field_is(line, "message", kSessionCreatedMessage) ||
        !field_is(line, "directory", launch_cwd) || !log_line_in_window(line, launch_ms, now_ms)) {
      return;
    }
    auto id = log_line_field(line, "id");
    if (id && is_opencode_session_id(*id)) sessions.insert(*id);
  });
  if (sessions.size() >= 2) return std::unexpected(RunLogScanFailure{});
  if (sessions.empty()) return std::nullopt;
  return *sessions.begin();
}

std::expected<std::optional<std::string>, RunLogScanFailure> scan_opencode_run_log(
    const OpenCodeDiscovery& plan, uint64_t start_offset, int64_t launch_ms, int64_t now_ms) {
  const auto fail = std::unexpected(RunLogScanFailure{});
  auto status = run_log_status(plan.run_log);
  if (!status || !S_ISREG(status->st_mode)) return fail;
  const auto length = static_cast<uint64_t>(status->st_size);
  if (length < start_offset || length - start_offset > kMaxRunLogBytes) return fail;

  platform::UniqueFd fd(::open(plan.run_log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return fail;
  if (::lseek(fd.get(), static_cast<off_t>(start_offset), SEEK_SET) < 0) return fail;
  std::string text;
  text.resize(kMaxRunLogBytes + 1);
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kMaxRunLogBytes) return fail;
  text.resize(filled);
  if (!plax::text::is_valid_utf8(text)) return fail;
  return find_opencode_session(text, plan.launch_cwd.string(), launch_ms, now_ms);
}

DiscoveryOutcome discover_opencode_session(const OpenCodeDiscovery& plan,
                                           DiscoveryContext& context) {
  const ProcessStartIdentity& process = context.plan.process;
  if (process.pid < 1) {
    (void)wait_or_stop(context.control, kDiscoveryPollInterval);
    return DiscoveryOutcome::no_result();
  }

  uint64_t length_seen = 0;
  while (true) {
    if (!wait_or_stop(context.control, kDiscoveryPollInterval))
      return DiscoveryOutcome::no_result();
    if (!process_unchanged(process)) return DiscoveryOutcome::no_result();
    auto status = run_log_status(plan.run_log);
    if (!status || !S_ISREG(status->st_mode)) continue;
    length_seen = static_cast<uint64_t>(status->st_size);
    if (file_held_open_by_process(plan.run_log, process.pid)) break;
  }

  const uint64_t start_offset = run_log_start_offset(plan.baseline, length_seen);
  std::optional<std::string> previous;
  while (true) {
    if (!wait_or_stop(context.control, kDiscoveryPollInterval))
      return DiscoveryOutcome::no_result();
    if (!process_unchanged(process)) return DiscoveryOutcome::no_result();
    if (!file_held_open_by_process(plan.run_log, process.pid)) {
      return DiscoveryOutcome::native_error();
    }
    auto scan = scan_opencode_run_log(plan, start_offset, context.plan.launch_ms, unix_now_ms());
    if (!scan) return DiscoveryOutcome::native_error();
    if (*scan && *scan == previous) {
      const bool still_held =
          process_unchanged(process) && file_held_open_by_process(plan.run_log, process.pid);
      return still_held ? DiscoveryOutcome::found(**scan) : DiscoveryOutcome::no_result();
    }
    previous = std::move(*scan);
  }
}

}  // namespace plax::attention
