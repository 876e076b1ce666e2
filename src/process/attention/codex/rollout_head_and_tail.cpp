#include "process/attention/codex/rollout_head_and_tail.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "process/attention/codex/codex_rollout_activity.hpp"
#include "process/attention/evidence/evidence_time.hpp"

namespace plax::attention {
namespace {

constexpr std::size_t kHeadFloor = kRolloutFirstLineLimit + 1;
constexpr std::size_t kInitialHeadBuffer = 16'384;

/// A failed read: gone or interrupted means the file could not be had, anything else that it
/// changed under us.
CodexDiscoveryReason read_failure(int error_number) {
  return error_number == ENOENT || error_number == EINTR
             ? CodexDiscoveryReason::FileAcquisitionUnavailable
             : CodexDiscoveryReason::FileIntegrityChanged;
}

/// Reads into `out` until end of file or `limit` bytes; 0 or the errno of a failed read.
int read_up_to(int fd, std::string& out, std::size_t limit) {
  while (out.size() < limit) {
    if (out.capacity() == out.size())
      out.reserve(std::min(limit, std::max(out.size() * 2, kInitialHeadBuffer)));
    const std::size_t room = std::min(out.capacity(), limit) - out.size();
    const std::size_t at = out.size();
    out.resize(at + room);
    const ssize_t n = ::read(fd, out.data() + at, room);
    if (n < 0) {
      out.resize(at);
      if (errno == EINTR) continue;
      return errno;
    }
    out.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return 0;
}

/// Calls `visit` for each non-empty complete line; stops when it returns true.
template <typename Visit>
bool any_complete_line(std::string_view bytes, Visit visit) {
  const std::size_t last_feed = bytes.rfind('\n');
  if (last_feed == std::string_view::npos) return false;
  bytes = bytes.substr(0, last_feed + 1);
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && visit(line)) return true;
  }
  return false;
}

}  // namespace

bool rollout_tail_has_activity(std::string_view tail, bool covers_whole_file,
                               std::uint64_t window_start_ms, std::uint64_t window_end_ms) {
  if (!covers_whole_file) {
    const std::size_t first_feed = tail.find('\n');
    if (first_feed == std::string_view::npos) return false;
    tail.remove_prefix(first_feed + 1);
  }
  const std::uint64_t window_close =
      window_end_ms > std::numeric_limits<std::uint64_t>::max() - kRolloutWindowGraceMs
          ? std::numeric_limits<std::uint64_t>::max()
          : window_end_ms + kRolloutWindowGraceMs;
  return any_complete_line(tail, [&](std::string_view line) {
    auto record = parse_codex_rollout_activity(line);
    if (!record || record->type.empty() || record->type == "session_meta" ||
        !record->payload.is_object()) {
      return false;
    }
    const auto at = parse_rfc3339_ms(record->timestamp);
    if (!at) return false;
    const auto at_ms = static_cast<std::uint64_t>(*at);
    return at_ms >= window_start_ms && at_ms <= window_close;
  });
}

std::optional<FirstUserMessage> first_user_message_fingerprint(std::string_view bytes) {
  std::optional<FirstUserMessage> found;
  any_complete_line(bytes, [&](std::string_view line) {
    auto record = parse_codex_rollout_activity(line);
    if (!record) return false;
    const auto text = codex_rollout_user_message(*record);
    if (!text) return false;
    const auto at = parse_rfc3339_ms(record->timestamp);
    if (!at) return false;
    found = FirstUserMessage{user_message_digest(*text), *at};
    return true;
  });
  return found;
}

RolloutReadOutcome read_rollout_head_and_tail(int fd, std::uint64_t size_at_open,
                                              std::uint64_t window_start_ms,
                                              std::uint64_t window_end_ms, std::size_t head_limit,
                                              const OpenFileIdentity& expected) {
  std::string head;
  head.reserve(kInitialHeadBuffer);
  if (const int error = read_up_to(fd, head, std::max(head_limit, kHeadFloor)); error != 0) {
    return read_failure(error);
  }

  const std::uint64_t tail_start =
      size_at_open > kRolloutTailWindow ? size_at_open - kRolloutTailWindow : 0;
  const auto tail_length = static_cast<std::size_t>(size_at_open - tail_start);
  if (::lseek(fd, static_cast<off_t>(tail_start), SEEK_SET) < 0) return read_failure(errno);
  std::string tail;
  tail.reserve(tail_length);
  if (const int error = read_up_to(fd, tail, tail_length); error != 0) return read_failure(error);
  if (tail.size() < tail_length) return CodexDiscoveryReason::FileIntegrityChanged;

  struct stat info {};
  if (::fstat(fd, &info) != 0) return read_failure(errno);
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != expected.device ||
      static_cast<unsigned __int128>(info.st_ino) != expected.inode ||
      static_cast<std::uint64_t>(info.st_size) < size_at_open) {
    return CodexDiscoveryReason::FileIntegrityChanged;
  }

  RolloutRead read;
  read.activity_in_window = rollout_tail_has_activity(tail, size_at_open <= kRolloutTailWindow,
                                                      window_start_ms, window_end_ms);
  tail = {};

  const std::size_t first_feed = head.find('\n');
  if (first_feed == std::string::npos) {
    if (head.size() >= kHeadFloor) return CodexDiscoveryReason::MetadataOversized;
    return RolloutIncomplete{};
  }
  if (first_feed >= kHeadFloor) return CodexDiscoveryReason::MetadataOversized;
  read.first_user_message =
      first_user_message_fingerprint(std::string_view(head).substr(first_feed + 1));
  head.resize(first_feed);
  read.first_line = std::move(head);
  return read;
}

}  // namespace plax::attention
