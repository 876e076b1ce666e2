#pragma once

// The first line of a Codex rollout file: the session metadata record.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "process/attention/codex/codex_rollout_activity.hpp"

namespace plax::attention {

/// The metadata of a Codex session as its rollout file's first record states it.
struct CodexSessionMeta {
  std::string session_id;
  std::string id;
  std::string timestamp;
  std::string cwd;
  std::string originator;
  /// Any JSON value, kept as it is; null when the record has none.
  nlohmann::json source;
  std::string thread_source;
  std::string model_provider;
};

struct CodexSessionMetaEnvelope {
  std::string timestamp;
  std::string type;
  CodexSessionMeta payload;
};

/// Reads the first line of a rollout file: one JSON object (members in any order, unknown
/// members skipped) or an array of the three values in the order timestamp, type, payload; the
/// payload likewise as an object or an array of its eight values. A member given twice, a
/// missing required member, a text member that is not a string, or anything but white space
/// after the value fails.
std::expected<CodexSessionMetaEnvelope, CodexRolloutReadError> read_session_meta_envelope(
    std::string_view line);

/// True when the session's source is the text "cli" or "vscode": a session a user started.
bool is_root_source(const nlohmann::json& source);

}  // namespace plax::attention
