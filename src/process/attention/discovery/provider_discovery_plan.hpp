#pragma once

// What a provider session worker is told at launch: which agent tool runs, which process it
// is, and where that tool leaves the evidence of its session.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "process/attention/identity/process_identity.hpp"
#include "process/attention/observations/agent_session_observation.hpp"
#include "process/attention/observations/record_agent_session_observation.hpp"
#include "process/manager/provider_session_workers.hpp"

namespace plax::attention {

/// How one discovery run ended.
struct DiscoveryOutcome {
  enum class Kind : uint8_t { Found, NativeError, NoResult };
  Kind kind = Kind::NoResult;
  /// The session id, for Found.
  std::string session_id;

  static DiscoveryOutcome found(std::string id) { return {Kind::Found, std::move(id)}; }
  static DiscoveryOutcome native_error() { return {Kind::NativeError, {}}; }
  static DiscoveryOutcome no_result() { return {Kind::NoResult, {}}; }
  friend bool operator==(const DiscoveryOutcome&, const DiscoveryOutcome&) = default;
};

/// A Codex launch registered for the competing-launch checks of Codex discovery; the
/// registration is released when the lease goes.
class CodexLaunchLease {
 public:
  CodexLaunchLease(uint64_t token, std::function<void(uint64_t)> release);
  CodexLaunchLease(CodexLaunchLease&& other) noexcept;
  CodexLaunchLease& operator=(CodexLaunchLease&& other) noexcept;
  CodexLaunchLease(const CodexLaunchLease&) = delete;
  CodexLaunchLease& operator=(const CodexLaunchLease&) = delete;
  ~CodexLaunchLease();

  uint64_t token() const { return token_; }

 private:
  uint64_t token_ = 0;
  std::function<void(uint64_t)> release_;
};

struct ProviderDiscoveryPlan;
struct DiscoveryContext;

/// A discovery whose evidence another module reads (Claude's session records, Codex rollout
/// files, Muse's session-log trees). It runs on the worker thread, polls the stop flag through
/// the context and may hand over observations itself through `may_hand_over`.
using ExternalDiscoveryRun = std::function<DiscoveryOutcome(DiscoveryContext&)>;

/// The CLI log path; a nonzero marker fails the first poll.
struct AntigravityDiscovery {
  std::filesystem::path cli_log_path;
  uint64_t marker = 0;
};
struct AmpDiscovery {};
struct ClaudeDiscovery {
  ExternalDiscoveryRun run;
};
struct CodexDiscovery {
  bool runtime_bound = false;
  ExternalDiscoveryRun run;
  /// Registers the launch when the worker was given no lease.
  std::function<std::optional<CodexLaunchLease>()> register_launch;
};
struct CopilotDiscovery {
  bool runtime_bound = false;
};
/// Gemini's home folder, the launch's working folder and the chat files there at launch.
struct GeminiDiscovery {
  std::filesystem::path home;
  std::filesystem::path launch_cwd;
  std::set<std::string> existing_chat_files;
};
struct MuseDiscovery {
  ExternalDiscoveryRun run;
};
/// The run log as it stood at launch.
struct RunLogBaseline {
  bool existed = false;
  /// Zero words mean the log at launch is the log read now, so reading may start where it
  /// ended then.
  std::array<uint64_t, 3> identity_words{};
  uint64_t length = 0;
};
struct OpenCodeDiscovery {
  std::filesystem::path run_log;
  std::filesystem::path launch_cwd;
  RunLogBaseline baseline;
};

/// One alternative per provider with native discovery, in this order.
using ProviderDiscoveryVariant =
    std::variant<AntigravityDiscovery, AmpDiscovery, ClaudeDiscovery, CodexDiscovery,
                 CopilotDiscovery, GeminiDiscovery, MuseDiscovery, OpenCodeDiscovery>;

struct ProviderDiscoveryPlan {
  int64_t process_id = 0;
  /// The agent process (the OS pid and its creation time).
  ProcessStartIdentity process;
  /// Milliseconds since the Unix epoch at launch.
  int64_t launch_ms = 0;
  /// The run the observation is built for, and the provider value it names.
  ObservationLaunchContext launch;
  AgentToolType provider_value = AgentToolType::Generic;
  ProviderDiscoveryVariant variant;
};

/// What a discovery run reaches.
struct DiscoveryContext {
  const ProviderDiscoveryPlan& plan;
  const ObservationServices& services;
  ProviderSessionWorker& control;
  std::optional<CodexLaunchLease>& codex_lease;
};

/// The provider the variant's diagnostics name.
AgentToolType discovery_provider(const ProviderDiscoveryVariant& variant);
/// "cli-log", "runtime-capability", "runtime-bound", ...; nothing for Claude.
std::optional<std::string_view> evidence_kind_label(const ProviderDiscoveryVariant& variant);

/// The label when it is 1 to 64 ASCII letters, digits, "+", "-", "." or "_" once surrounding
/// white space is removed; nothing otherwise.
std::optional<std::string> usable_provider_version(std::string_view label);

}  // namespace plax::attention
