#include "process/attention/observations/session_id_format.hpp"

#include "common/unicode_text.hpp"
#include "common/uuid_text.hpp"

namespace plax {
namespace {

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

/// "T-" and at least one more character, all ASCII letters, digits or hyphens.
bool is_amp_thread_id(std::string_view id) {
  if (id.size() < 3 || !id.starts_with("T-")) return false;
  for (char c : id) {
    if (!ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

/// "ses_" and 26 ASCII letters or digits.
bool is_opencode_session_id(std::string_view id) {
  if (id.size() != 30 || !id.starts_with("ses_")) return false;
  for (char c : id.substr(4)) {
    if (!ascii_alnum(c)) return false;
  }
  return true;
}

/// "session_" and a UUID in lowercase hexadecimal.
bool is_kimi_session_id(std::string_view id) {
  constexpr std::string_view kPrefix = "session_";
  if (!id.starts_with(kPrefix)) return false;
  const std::string_view uuid = id.substr(kPrefix.size());
  if (!is_canonical_uuid(uuid)) return false;
  for (char c : uuid) {
    if (c != '-' && !lower_hex(c)) return false;
  }
  return true;
}

}  // namespace

bool is_valid_provider_session_id(AgentToolType provider, std::string_view session_id) {
  if (session_id.empty() || text::trim_white_space(session_id) != session_id) return false;
  switch (provider) {
    case AgentToolType::Claude:
    case AgentToolType::Codex:
    case AgentToolType::Gemini:
    case AgentToolType::Copilot:
    case AgentToolType::Antigravity:
    case AgentToolType::Muse:
      return is_canonical_uuid(session_id);
    case AgentToolType::Amp:
      return is_amp_thread_id(session_id);
    case AgentToolType::OpenCode:
      return is_opencode_session_id(session_id);
    case AgentToolType::Kimi:
      return is_kimi_session_id(session_id);
    case AgentToolType::Generic:
      return false;
  }
  return false;
}

}  // namespace plax
