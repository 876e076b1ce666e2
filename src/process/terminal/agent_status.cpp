#include "process/terminal/agent_status.hpp"
#include "common/unicode_text.hpp"

#include <algorithm>
#include <limits>

#include "process/terminal/edit/terminal_event.hpp"
#include "process/terminal/grid/terminal_grid.hpp"
#include "vt/base64.hpp"

namespace plax::terminal {

namespace {

constexpr std::size_t kMaxKeyLetters = 16;
constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMaxIdSeparators = 7;
constexpr std::size_t kMaxIdSegments = 8;
constexpr std::size_t kMaxSegmentBytes = 32;
constexpr std::size_t kMaxAppBytes = 32;
constexpr std::size_t kMsgMaxEncoded = 2732;
constexpr std::size_t kMsgMaxDecoded = 2048;
constexpr std::size_t kTitleMaxEncoded = 256;
constexpr std::size_t kTitleMaxDecoded = 192;

template <typename T>
void bump(T& counter) noexcept {
  if (counter != std::numeric_limits<T>::max()) ++counter;
}

bool is_field_space(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view trim_field(std::string_view s) noexcept {
  while (!s.empty() && is_field_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_field_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

/// Characters of ids, id segments and app names.
bool is_id_char(char c) noexcept {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
}

bool is_value_char(char c) noexcept {
  return is_ascii_alnum(c) || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' ||
         c == '=' || c == '_';
}

bool is_key(std::string_view key) noexcept {
  return !key.empty() &&
         std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

/// Walks UTF-8; false on any malformed sequence. Calls fn(code point) for each character.
template <typename Fn>
bool for_each_code_point(std::string_view s, Fn&& fn) {
  for (std::size_t i = 0; i < s.size();) {
    const text::DecodedChar decoded = text::decode_utf8_at(s, i);
    if (!decoded.valid) return false;
    fn(decoded.code_point);
    i += decoded.length;
  }
  return true;
}

std::optional<AgentStatusState> parse_state(std::string_view v) noexcept {
  if (v == "idle") return AgentStatusState::idle;
  if (v == "working") return AgentStatusState::working;
  if (v == "done") return AgentStatusState::done;
  if (v == "blocked") return AgentStatusState::blocked;
  if (v == "error") return AgentStatusState::error;
  return std::nullopt;
}

/// The id field's checks made while the payload is walked.
bool id_field_within_limits(std::string_view id) noexcept {
  if (id.size() > kMaxIdBytes) return false;
  if (static_cast<std::size_t>(std::count(id.begin(), id.end(), '/')) > kMaxIdSeparators) {
    return false;
  }
  std::size_t segment = 0;
  for (char c : id) {
    if (c == '/') {
      segment = 0;
    } else if (++segment > kMaxSegmentBytes) {
      return false;
    }
  }
  return true;
}

/// The fields of a report as the payload walk leaves them.
struct ParsedFields {
  std::optional<std::string_view> state;
  std::optional<std::string_view> id;
  std::optional<std::string_view> kind;
  std::optional<std::string_view> progress;
  std::optional<std::string> msg;
  std::optional<std::string> title;
  std::optional<std::string_view> app;
};

/// A parsed report: either a clear (with an optional id) or a record to store.
struct ParsedReport {
  bool clear = false;
  std::optional<std::string> id;
  AgentStatusRecord record;
};

std::optional<ParsedFields> walk_fields(std::string_view payload) {
  ParsedFields fields;
  std::size_t pos = 0;
  while (pos <= payload.size()) {
    const std::size_t colon = payload.find(':', pos);
    const std::size_t end = colon == std::string_view::npos ? payload.size() : colon;
    const std::string_view field = payload.substr(pos, end - pos);
    pos = end + 1;

    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_field(field.substr(0, eq));
    const std::string_view value = trim_field(field.substr(eq + 1));
    if (!is_key(key)) continue;
    if (!std::all_of(value.begin(), value.end(), is_value_char)) continue;
    if (key.size() > kMaxKeyLetters) return std::nullopt;

    if (key == "state") {
      fields.state = value;
    } else if (key == "id") {
      if (!id_field_within_limits(value)) return std::nullopt;
      fields.id = value;
    } else if (key == "kind") {
      fields.kind = value;
    } else if (key == "progress") {
      fields.progress = value;
    } else if (key == "msg") {
      StatusTextDecoded decoded = decode_status_text(value, kMsgMaxEncoded, kMsgMaxDecoded);
      if (!decoded.text) return std::nullopt;
      fields.msg = std::move(decoded.text);
    } else if (key == "title") {
      StatusTextDecoded decoded = decode_status_text(value, kTitleMaxEncoded, kTitleMaxDecoded);
      if (!decoded.text) return std::nullopt;
      fields.title = std::move(decoded.text);
    } else if (key == "app") {
      fields.app = value;
    }
  }
  return fields;
}

std::optional<ParsedReport> parse_report(std::string_view payload) {
  std::optional<ParsedFields> fields = walk_fields(payload);
  if (!fields || !fields->state) return std::nullopt;

  ParsedReport report;
  const bool clear = *fields->state == "clear";
  const std::optional<AgentStatusState> state = parse_state(*fields->state);
  if (!clear && !state) return std::nullopt;
  if (fields->id) {
    if (!validate_status_id(*fields->id)) return std::nullopt;
    report.id = std::string(*fields->id);
  }
  if (clear) {
    report.clear = true;
    return report;
  }

  AgentStatusRecord& record = report.record;
  record.id = report.id;
  record.state = *state;
  if (*state == AgentStatusState::blocked && fields->kind) {
    record.kind = parse_blocked_kind(*fields->kind);
  }
  if ((*state == AgentStatusState::working || *state == AgentStatusState::blocked) &&
      fields->progress) {
    record.progress = parse_status_progress(*fields->progress);
  }
  if (fields->app) {
    switch (validate_status_app(*fields->app)) {
      case StatusAppCheck::valid:
        record.app = std::string(*fields->app);
        break;
      case StatusAppCheck::ignored:
        break;
      case StatusAppCheck::rejected:
        return std::nullopt;
    }
  }
  record.msg = std::move(fields->msg);
  record.title = std::move(fields->title);
  return report;
}

bool is_settled(AgentStatusState state) noexcept {
  return state == AgentStatusState::idle || state == AgentStatusState::done ||
         state == AgentStatusState::error;
}

void clear_subtree(AgentStatusTable& table, const std::string& id) {
  bool removed = table.entries.erase(id) > 0;
  const std::string prefix = id + "/";
  // Keys of the subtree sort directly after the prefix, so one ordered scan finds them all.
  auto it = table.entries.lower_bound(prefix);
  while (it != table.entries.end() && it->first.starts_with(prefix)) {
    it = table.entries.erase(it);
    removed = true;
  }
  if (removed) table.raise_generation();
}

void store_record(AgentStatusTable& table, AgentStatusRecord record) {
  bump(table.reports_accepted);
  if (is_settled(record.state)) bump(table.reports_settled);
  if (table.last_sequence != std::numeric_limits<std::uint64_t>::max()) ++table.last_sequence;
  record.sequence = table.last_sequence;
  std::string key = record.id.value_or(std::string());

  auto existing = table.entries.find(key);
  if (existing != table.entries.end()) {
    existing->second = std::move(record);
  } else {
    if (table.entries.size() >= kAgentStatusMaxEntries) {
      auto oldest = std::min_element(
          table.entries.begin(), table.entries.end(),
          [](const auto& a, const auto& b) { return a.second.sequence < b.second.sequence; });
      table.entries.erase(oldest);
    }
    table.entries.emplace(std::move(key), std::move(record));
  }
  table.raise_generation();
}

void apply_report(AgentStatusTable& table, const AgentStatusEvent::Report& report) {
  if (report.total_length > kAgentStatusMaxReportBytes) {
    bump(table.reports_rejected);
    return;
  }
  std::optional<ParsedReport> parsed = parse_report(report.payload);
  if (!parsed) {
    bump(table.reports_rejected);
    return;
  }
  if (parsed->clear) {
    bump(table.clears);
    if (parsed->id) {
      clear_subtree(table, *parsed->id);
    } else {
      clear_agent_status_table(table);
    }
    return;
  }
  store_record(table, std::move(parsed->record));
}

}  // namespace

void AgentStatusTable::raise_generation() noexcept {
  ++generation;
  if (generation == 0) generation = 1;
}

AgentStatusTable& agent_status_table(TerminalGrid& grid) {
  return grid.extensions.get_or_create<AgentStatusTable>();
}

void apply_agent_status_event(AgentStatusTable& table, TerminalEventSink* event_sink,
                              const AgentStatusEvent& event) {
  struct Visitor {
    AgentStatusTable& table;
    TerminalEventSink* sink;
    void operator()(const AgentStatusEvent::Query& q) const {
      if (sink == nullptr) return;
      sink->deliver_event(TerminalEvent{TerminalEvent::StatusQuery{q.terminator}});
    }
    void operator()(const AgentStatusEvent::PromptStart&) const {
      bump(table.prompt_starts);
      drop_unsettled_agent_statuses(table);
    }
    void operator()(const AgentStatusEvent::Reset&) const {
      bump(table.resets);
      clear_agent_status_table(table);
    }
    void operator()(const AgentStatusEvent::Report& r) const { apply_report(table, r); }
  };
  std::visit(Visitor{table, event_sink}, event.payload);
}

bool drop_unsettled_agent_statuses(AgentStatusTable& table) {
  const std::size_t removed = std::erase_if(table.entries, [](const auto& entry) {
    const AgentStatusState s = entry.second.state;
    return s == AgentStatusState::idle || s == AgentStatusState::working ||
           s == AgentStatusState::blocked;
  });
  if (removed > 0) table.raise_generation();
  return removed > 0;
}

void clear_agent_status_table(AgentStatusTable& table) {
  if (table.entries.empty()) return;
  table.entries.clear();
  table.raise_generation();
}

bool validate_status_id(std::string_view id) noexcept {
  std::size_t segments = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t slash = id.find('/', pos);
    const std::size_t end = slash == std::string_view::npos ? id.size() : slash;
    const std::string_view segment = id.substr(pos, end - pos);
    if (++segments > kMaxIdSegments) return false;
    if (segment.empty() || segment.size() > kMaxSegmentBytes) return false;
    if (!std::all_of(segment.begin(), segment.end(), is_id_char)) return false;
    if (slash == std::string_view::npos) return true;
    pos = slash + 1;
  }
}

AgentBlockedKind parse_blocked_kind(std::string_view value) noexcept {
  if (value == "permission") return AgentBlockedKind::permission;
  if (value == "question") return AgentBlockedKind::question;
  if (value == "auth") return AgentBlockedKind::auth;
  return AgentBlockedKind::none;
}

std::optional<std::uint8_t> parse_status_progress(std::string_view value) noexcept {
  if (value.empty() || value.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 100) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

StatusAppCheck validate_status_app(std::string_view value) noexcept {
  if (value.size() > kMaxAppBytes) return StatusAppCheck::rejected;
  if (value.empty() || !std::all_of(value.begin(), value.end(), is_id_char)) {
    return StatusAppCheck::ignored;
  }
  return StatusAppCheck::valid;
}

StatusTextDecoded decode_status_text(std::string_view value, std::size_t max_encoded,
                                     std::size_t max_decoded) {
  if (value.size() > max_encoded) return {std::nullopt, StatusTextError::too_long};
  vt::Base64Decoded decoded = vt::decode_base64(value, max_decoded);
  if (!decoded) {
    return {std::nullopt, decoded.error() == vt::Base64Error::too_long
                              ? StatusTextError::too_long
                              : StatusTextError::not_base64};
  }
  const std::vector<std::uint8_t>& bytes = *decoded;
  std::string text(bytes.begin(), bytes.end());
  bool control = false;
  const bool utf8 = for_each_code_point(text, [&](char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) control = true;
  });
  if (!utf8) return {std::nullopt, StatusTextError::not_utf8};
  if (control) return {std::nullopt, StatusTextError::control_character};
  return {std::move(text), StatusTextError::too_long};
}

}  // namespace plax::terminal
