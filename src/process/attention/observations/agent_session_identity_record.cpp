#include "process/attention/observations/agent_session_identity_record.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace plax {

std::string_view session_diagnostics_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux";
#endif
}

std::optional<std::string> serialize_agent_session_identity(
    std::string_view event, DiagnosticLevel level, const AgentSessionIdentityMeta& meta,
    std::chrono::system_clock::time_point now) {
  constexpr std::array<std::string_view, 3> kLevels{"debug", "warn", "error"};
  constexpr std::array<std::string_view, 5> kSources{"coordinator", "manual", "provider_native",
                                                     "structured_startup", "terminal_output"};
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();

  nlohmann::ordered_json out;
  out["processId"] = meta.process_id;
  out["provider"] = session_provider_name(meta.provider);
  out["source"] = kSources[static_cast<uint8_t>(meta.source) % kSources.size()];
  out["result"] = meta.result;
  if (meta.id_changed) out["idChanged"] = *meta.id_changed;
  if (meta.handle_match) out["handleMatch"] = *meta.handle_match;
  if (meta.elapsed_ms) out["elapsedMs"] = *meta.elapsed_ms;
  if (meta.stage) out["stage"] = *meta.stage;
  if (meta.occurrences) out["occurrences"] = *meta.occurrences;
  out["platform"] = session_diagnostics_platform();
  if (meta.provider_version) out["providerVersion"] = *meta.provider_version;

  nlohmann::ordered_json record;
  record["ts"] = std::to_string(millis < 0 ? 0 : millis);
  record["source"] = "AgentSessionIdentity";
  record["level"] = kLevels[static_cast<uint8_t>(level) % kLevels.size()];
  record["message"] = event;
  record["meta"] = std::move(out);
  // Texts from agent tools may hold invalid UTF-8; they are written with replacements.
  std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kMaxAgentSessionIdentityBytes) return std::nullopt;
  return text;
}

void send_agent_session_diagnostic(const DiagnosticsHandle& handle, std::string_view event,
                                   DiagnosticLevel level, const AgentSessionIdentityMeta& meta) {
  auto record = serialize_agent_session_identity(event, level, meta);
  if (!record) {
    handle.count_drop();
    return;
  }
  if (!handle.channel || !handle.channel->send(std::move(*record))) handle.count_drop();
}

}  // namespace plax
