#pragma once

// "AgentSessionIdentity": the one-line JSON record of every agent session diagnostic.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/attention/observations/agent_session_observation.hpp"
#include "process/attention/observations/session_diagnostics_channel.hpp"

namespace plax {

/// Records longer than this are not sent.
inline constexpr std::size_t kMaxAgentSessionIdentityBytes = 4096;

enum class DiagnosticLevel : uint8_t { Debug = 0, Warn = 1, Error = 2 };

/// The source of a record: the observation's, or the recording side itself.
enum class DiagnosticSource : uint8_t {
  Coordinator = 0,
  Manual = 1,
  ProviderNative = 2,
  StructuredStartup = 3,
  TerminalOutput = 4,
};

constexpr DiagnosticSource diagnostic_source(ObservationSource source) {
  return static_cast<DiagnosticSource>(static_cast<uint8_t>(source) + 1);
}

/// The "meta" object; absent members are left out of the record.
struct AgentSessionIdentityMeta {
  int64_t process_id = 0;
  AgentToolType provider = AgentToolType::Generic;
  DiagnosticSource source = DiagnosticSource::Coordinator;
  std::string result;
  std::optional<bool> id_changed;
  std::optional<bool> handle_match;
  std::optional<uint64_t> elapsed_ms;
  std::optional<std::string> stage;
  std::optional<uint64_t> occurrences;
  std::optional<std::string> provider_version;
};

/// The platform every record names.
std::string_view session_diagnostics_platform();

/// The record's JSON text stamped with `now`; nothing when longer than the limit.
std::optional<std::string> serialize_agent_session_identity(
    std::string_view event, DiagnosticLevel level, const AgentSessionIdentityMeta& meta,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// Serialises and sends one record; a record over the limit or a refused send counts as
/// dropped.
void send_agent_session_diagnostic(const DiagnosticsHandle& handle, std::string_view event,
                                   DiagnosticLevel level, const AgentSessionIdentityMeta& meta);

}  // namespace plax
