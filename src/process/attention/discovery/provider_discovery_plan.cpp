#include "process/attention/discovery/provider_discovery_plan.hpp"

#include <utility>

namespace plax::attention {

CodexLaunchLease::CodexLaunchLease(uint64_t token, std::function<void(uint64_t)> release)
    : token_(token), release_(std::move(release)) {}

CodexLaunchLease::CodexLaunchLease(CodexLaunchLease&& other) noexcept
    : token_(other.token_), release_(std::exchange(other.release_, nullptr)) {}

CodexLaunchLease& CodexLaunchLease::operator=(CodexLaunchLease&& other) noexcept {
  if (this != &other) {
    if (release_) release_(token_);
    token_ = other.token_;
    release_ = std::exchange(other.release_, nullptr);
  }
  return *this;
}

CodexLaunchLease::~CodexLaunchLease() {
  if (release_) release_(token_);
}

AgentToolType discovery_provider(const ProviderDiscoveryVariant& variant) {
  static constexpr AgentToolType kByVariant[] = {
      AgentToolType::Antigravity, AgentToolType::Amp,     AgentToolType::Claude,
      AgentToolType::Codex,       AgentToolType::Copilot, AgentToolType::Gemini,
      AgentToolType::Muse,        AgentToolType::OpenCode};
  return kByVariant[variant.index()];
}

std::optional<std::string_view> evidence_kind_label(const ProviderDiscoveryVariant& variant) {
  auto runtime = [](bool bound) -> std::string_view {
    return bound ? "runtime-bound" : "runtime-unbound";
  };
  return std::visit(
      [&](const auto& plan) -> std::optional<std::string_view> {
        using T = std::decay_t<decltype(plan)>;
        if constexpr (std::is_same_v<T, AntigravityDiscovery>) return "cli-log";
        if constexpr (std::is_same_v<T, AmpDiscovery>) return "runtime-capability";
        if constexpr (std::is_same_v<T, ClaudeDiscovery>) return std::nullopt;
        if constexpr (std::is_same_v<T, CodexDiscovery>) return runtime(plan.runtime_bound);
        if constexpr (std::is_same_v<T, CopilotDiscovery>) return runtime(plan.runtime_bound);
        if constexpr (std::is_same_v<T, GeminiDiscovery>) return "structured-chat-file";
        if constexpr (std::is_same_v<T, MuseDiscovery>) return "session-log-directory";
        if constexpr (std::is_same_v<T, OpenCodeDiscovery>) return "structured-run-log";
      },
      variant);
}

std::optional<std::string> usable_provider_version(std::string_view label) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!label.empty() && blank(label.front())) label.remove_prefix(1);
  while (!label.empty() && blank(label.back())) label.remove_suffix(1);
  if (label.empty() || label.size() > 64) return std::nullopt;
  for (char c : label) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '-' || c == '.' || c == '_';
    if (!fits) return std::nullopt;
  }
  return std::string(label);
}

}  // namespace plax::attention
