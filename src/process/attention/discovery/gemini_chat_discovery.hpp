#pragma once

// Gemini keeps a registry of project folders in "projects.json" and writes one JSON chat file
// per session into "tmp/<short name>/chats" of its home folder. A chat file made for this
// launch names the session once the same single file is seen in two polls in a row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "process/attention/discovery/provider_discovery_plan.hpp"

namespace plax::attention {

/// A chats folder holding more entries than this is not searched.
inline constexpr std::size_t kMaxGeminiChatEntries = 4096;

/// Why a scan cannot go on: an unreadable entry, too many entries, or more than one chat file
/// that fits the launch.
struct GeminiScanFailure {};

/// SHA-256 of the project folder path as "projects.json" names it, 64 lowercase hex digits.
std::string gemini_project_hash(std::string_view project_path);

/// One look at the chats folder: the session id of the one chat file made for this launch,
/// nothing while there is none (or the project is not registered yet), a failure when the
/// evidence is unreadable or ambiguous.
std::expected<std::optional<std::string>, GeminiScanFailure> scan_gemini_chats(
    const GeminiDiscovery& plan, int64_t launch_ms, int64_t now_ms);

/// Polls until the same candidate is seen twice in a row, the process goes, or a stop.
DiscoveryOutcome discover_gemini_session(const GeminiDiscovery& plan, DiscoveryContext& context);

}  // namespace plax::attention
