#pragma once

// Reading the Kimi agent tool's session identifier: from the welcome box it draws when it
// starts, and from the command line that resumes a session.

#include <span>
#include <string>
#include <string_view>

namespace plax {

/// What a search for one session identifier found: nothing, one identifier, or two
/// different ones (invalid).
struct SessionIdFinding {
  enum class Kind { Nothing, Id, Invalid };
  Kind kind = Kind::Nothing;
  std::string id;

  static SessionIdFinding of(std::string id) { return {Kind::Id, std::move(id)}; }
  static SessionIdFinding invalid() { return {Kind::Invalid, {}}; }

  /// Nothing takes `found`; an equal id changes nothing; a different one makes it invalid.
  void merge(const std::string& found);
  /// Merges a whole finding: invalid makes this invalid, an id merges as above.
  void merge(const SessionIdFinding& other);

  friend bool operator==(const SessionIdFinding&, const SessionIdFinding&) = default;
};

/// The line without the box-drawing frame around it and the white space inside it.
std::string strip_box_frame(std::string_view line);

/// "session_" and five groups of 8, 4, 4, 4 and 12 lowercase hexadecimal digits joined by "-".
bool is_kimi_session_id(std::string_view text);

/// The session id of the welcome boxes in `lines` (frames already stripped): a box counts
/// once it has shown the directory, then a session, then the model and then the version.
SessionIdFinding parse_kimi_welcome(std::span<const std::string> lines);

/// The session a command line resumes ("kimi" then -S, -r, --resume or --session, then an id).
SessionIdFinding kimi_resume_session_id(std::string_view command_line);

}  // namespace plax
