#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plax::terminal {

class TerminalEventSink;
struct TerminalGrid;

/// Most payload bytes kept of one OSC 7501 report; a longer report is rejected unparsed.
inline constexpr std::size_t kAgentStatusMaxReportBytes = 4096;
/// Most entries an agent status table holds; a new key beyond it evicts the oldest entry.
inline constexpr std::size_t kAgentStatusMaxEntries = 256;

/// The state an agent reported; the numbering is what the status export shows.
enum class AgentStatusState : std::uint8_t {
  idle = 0,
  working = 1,
  done = 2,
  blocked = 3,
  error = 4
};

/// Why a blocked task waits.
enum class AgentBlockedKind : std::uint8_t { permission = 0, question = 1, auth = 2, none = 255 };

/// One sequence found in a process's output that concerns the agent status table.
struct AgentStatusEvent {
  /// OSC 7501 with a payload.
  struct Report {
    std::string payload;
    /// Length of the whole sequence, ESC to the last terminator byte.
    std::size_t total_length = 0;
  };
  /// OSC 7501 ; ? — a program asking whether the terminal understands the reports.
  struct Query {
    /// 1: the query ended with BEL; 0: with ST.
    std::uint8_t terminator = 1;
  };
  /// OSC 133 ; A — the shell drew a new prompt.
  struct PromptStart {};
  /// RIS (ESC c).
  struct Reset {};

  std::variant<Report, Query, PromptStart, Reset> payload;
};

/// The latest report stored under one id.
struct AgentStatusRecord {
  std::optional<std::string> id;
  AgentStatusState state = AgentStatusState::idle;
  AgentBlockedKind kind = AgentBlockedKind::none;
  std::optional<std::uint8_t> progress;
  std::optional<std::string> msg;
  std::optional<std::string> title;
  std::optional<std::string> app;
  std::uint64_t sequence = 0;

  friend bool operator==(const AgentStatusRecord&, const AgentStatusRecord&) = default;
};

/// Per process: the latest agent status report of every id, with counters for the export.
///
/// Lives inside the process's terminal grid and is touched only under the output lock.
struct AgentStatusTable {
  /// Keyed by id (the empty key for reports without one), ordered bytewise.
  std::map<std::string, AgentStatusRecord> entries;
  std::uint64_t last_sequence = 0;
  /// Raised whenever the entries change; never 0 once raised.
  std::uint64_t generation = 0;
  std::uint32_t reports_accepted = 0;
  std::uint32_t reports_settled = 0;
  std::uint32_t clears = 0;
  std::uint32_t reports_rejected = 0;
  std::uint32_t prompt_starts = 0;
  std::uint32_t resets = 0;

  /// generation + 1, skipping 0.
  void raise_generation() noexcept;
};

/// The grid's agent status table, created empty on first use.
AgentStatusTable& agent_status_table(TerminalGrid& grid);

/// Applies one event: answers a query through the sink, or updates the table.
void apply_agent_status_event(AgentStatusTable& table, TerminalEventSink* event_sink,
                              const AgentStatusEvent& event);

/// Removes every idle, working and blocked entry; true when anything was removed.
bool drop_unsettled_agent_statuses(AgentStatusTable& table);

/// Empties the table, raising the generation only when it held entries.
void clear_agent_status_table(AgentStatusTable& table);

/// The final id check: one to eight "/"-separated segments of 1..32 characters
/// of A..Z, a..z, 0..9, + - . _.
bool validate_status_id(std::string_view id) noexcept;

/// "permission", "question", "auth", or none for any other word.
AgentBlockedKind parse_blocked_kind(std::string_view value) noexcept;

/// One to three decimal digits with a value of at most 100, else none.
std::optional<std::uint8_t> parse_status_progress(std::string_view value) noexcept;

/// Outcome of checking an app name.
enum class StatusAppCheck : std::uint8_t { valid, ignored, rejected };
/// 1..32 characters of the id alphabet: valid; longer than 32 bytes: rejected; else ignored.
StatusAppCheck validate_status_app(std::string_view value) noexcept;

/// Why a msg or title text was refused.
enum class StatusTextError : std::uint8_t {
  too_long = 7,
  not_base64 = 8,
  not_utf8 = 9,
  control_character = 10,
};
/// Outcome of decoding a msg or title: the text, or why it was refused.
struct StatusTextDecoded {
  std::optional<std::string> text;
  StatusTextError error = StatusTextError::too_long;
};
/// Strict base64 decoding of UTF-8 text without control characters, within the limits.
StatusTextDecoded decode_status_text(std::string_view value, std::size_t max_encoded,
                                     std::size_t max_decoded);

}  // namespace plax::terminal
