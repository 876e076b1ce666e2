#pragma once

// OpenCode logs each run as lines of key=value fields. Once the agent process holds its run
// log open, the part written since the launch names the run started in the launch folder and
// the session that run created; the same single session read in two polls in a row is the
// one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "process/attention/discovery/provider_discovery_plan.hpp"

namespace plax::attention {

/// At most this much of the log after the start offset is read.
inline constexpr uint64_t kMaxRunLogBytes = 1'048'576;

/// "ses_" and 26 ASCII letters or digits.
bool is_opencode_session_id(std::string_view text);

/// Where reading starts: the baseline length (or the length seen now, when smaller) when the
/// log existed at launch and its identity words are all zero; else the start of the log.
uint64_t run_log_start_offset(const RunLogBaseline& baseline, uint64_t length_now);

/// The evidence is unreadable, changed under the reader, too large or ambiguous.
struct RunLogScanFailure {};

/// The session id the log text names for the launch; nothing while it names none.
std::expected<std::optional<std::string>, RunLogScanFailure> find_opencode_session(
    std::string_view text, const std::string& launch_cwd, int64_t launch_ms, int64_t now_ms);

/// Reads the log after `start_offset` (bounded, valid UTF-8) and looks for the session.
std::expected<std::optional<std::string>, RunLogScanFailure> scan_opencode_run_log(
    const OpenCodeDiscovery& plan, uint64_t start_offset, int64_t launch_ms, int64_t now_ms);

/// Waits for the process to hold its log open, then polls the log.
DiscoveryOutcome discover_opencode_session(const OpenCodeDiscovery& plan,
                                           DiscoveryContext& context);

}  // namespace plax::attention
