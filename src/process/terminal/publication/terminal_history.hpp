#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/poison_mutex.hpp"
#include "common/unicode_text.hpp"
#include "process/terminal/grid/compact_line.hpp"
#include "process/terminal/grid/frame_rows.hpp"

namespace plax::terminal {

/// Display text of a poisoned terminal history lock.
inline constexpr std::string_view kHistoryLockPoisoned = "Terminal history lock poisoned";

/// Lines per page of a terminal history.
inline constexpr std::size_t kHistoryPageLines = 256;
/// Lines a history keeps unless told otherwise.
inline constexpr std::uint64_t kDefaultHistoryRetainedLimit = 10000;
/// Most lines a history delta carries; larger appends are announced as omitted.
inline constexpr std::uint64_t kHistoryDeltaMaxLines = 128;

/// One history line as viewers receive it: its identity, wrap flag and runs.
///
/// The runs are a shared, immutable row so that the history, deltas and pages
/// can hand out the same row without copying it.
struct TerminalRenderLine {
  std::uint64_t line_id = 0;
  bool wrapped = false;
  SharedRenderedRow cells;

  std::span<const LineRun> runs() const noexcept {
    return cells ? std::span<const LineRun>(cells->runs) : std::span<const LineRun>();
  }
};

/// A line handed over by change publication for appending.
struct PendingHistoryLine {
  /// A rendered row, compacted when stored.
  struct Shared {
    SharedRenderedRow row;
  };
  /// A default-style ASCII line.
  struct Plain {
    std::string text;
    bool wrapped = false;
  };
  /// Styled printable ASCII, one column per byte.
  struct Packed {
    std::string text;
    std::vector<StyleSpan> spans;
    bool wrapped = false;
  };
  std::variant<Shared, Plain, Packed> content;
};

/// One stored line, in the most compact of three forms.
struct HistoryLine {
  struct Ascii {
    std::string text;
  };
  struct StyledAscii {
    std::string text;
    std::vector<StyleSpan> spans;
  };
  struct Runs {
    SharedRenderedRow row;
  };

  std::uint64_t line_id = 0;
  bool wrapped = false;
  std::variant<Ascii, StyledAscii, Runs> content;
};

/// A backward read of the history: lines strictly older than the cursor.
struct HistoryPageRequest {
  /// Absent: from the newest line.
  std::optional<std::uint64_t> before_line_id;
  std::string terminal_id;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  std::uint32_t limit = 0;
};

/// The lines a read returned, oldest first.
struct HistoryPage {
  std::optional<std::uint64_t> start_line_id;
  std::optional<std::uint64_t> end_line_id;
  std::string terminal_id;
  std::vector<TerminalRenderLine> lines;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  bool has_more_above = false;
};

/// Why a history read was refused. "Expected" is the history's value, "actual" the caller's.
struct HistoryError {
  enum class Kind : std::uint8_t {
    terminal_mismatch,
    run_epoch_mismatch,
    history_generation_superseded,
    history_cursor_stale
  };
  Kind kind = Kind::terminal_mismatch;
  std::string expected_terminal_id;
  std::string actual_terminal_id;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  std::uint64_t cursor = 0;

  std::string message() const;
  friend bool operator==(const HistoryError&, const HistoryError&) = default;
};

enum class HistoryDeltaKind : std::uint8_t { none, lines, omitted };

/// What an append announced to viewers: the new lines, or only their range.
struct HistoryDelta {
  std::optional<std::uint64_t> history_anchor_line_id;
  HistoryDeltaKind kind = HistoryDeltaKind::none;
  std::uint64_t start_line_id = 0;
  std::uint64_t end_line_id = 0;
  std::vector<TerminalRenderLine> lines;
  std::uint64_t history_generation = 0;
  bool has_more_above = false;
};

/// The viewer-facing scroll-back of one process: lines that left the top of the
/// primary screen, each with an identity that never changes and is never reused.
///
/// Every operation runs with the history's lock held by the caller.
class TerminalHistory {
 public:
  using Page = std::vector<HistoryLine>;

  TerminalHistory() = default;
  explicit TerminalHistory(std::string terminal_id,
                           std::uint64_t retained_limit = kDefaultHistoryRetainedLimit);

  const std::string& terminal_id() const noexcept { return terminal_id_; }
  std::uint64_t run_epoch() const noexcept { return run_epoch_; }
  std::uint64_t history_generation() const noexcept { return history_generation_; }
  std::uint64_t next_line_id() const noexcept { return next_line_id_; }
  std::uint64_t retained_limit() const noexcept { return retained_limit_; }
  std::uint64_t retained_count() const noexcept { return retained_count_; }
  const std::deque<Page>& pages() const noexcept { return pages_; }

  /// The identity of the oldest retained line; absent when the front page is missing or empty.
  std::optional<std::uint64_t> first_retained_line_id() const noexcept;
  /// The identity of the newest line; absent when the last page is missing or empty.
  std::optional<std::uint64_t> newest_line_id() const noexcept;
  /// Newest identity + 1 (saturating): where the screen sits below the history.
  std::optional<std::uint64_t> history_anchor_line_id() const noexcept;

  /// Starts the content of a new run: new generation, no lines.
  void reset_history_for_run(std::uint64_t run_epoch);
  /// Replaces the content by rebuilt rows under a new generation. An identity that an
  /// old anchor could name is skipped so that it never names a line of the new content.
  void replace_history_rows(std::uint64_t run_epoch, std::vector<SharedRenderedRow> rows);
  /// Appends lines handed over by publication; a skip drops the content and advances
  /// the identities by that many.
  void append_history_lines(std::uint64_t skip, std::vector<PendingHistoryLine> lines);
  /// Stores one line and returns its identity.
  std::uint64_t push_history_line(PendingHistoryLine line);
  /// Evicts the oldest lines down to the retained limit.
  void enforce_history_limit();
  /// Reads up to request.limit lines older than the cursor; limit 0 only checks the request.
  std::expected<HistoryPage, HistoryError> read_terminal_history(
      const HistoryPageRequest& request) const;

  /// A line as viewers receive it.
  static TerminalRenderLine render_line(const HistoryLine& line);

 private:
  void drop_content() noexcept;
  HistoryPage empty_page() const;

  std::string terminal_id_;
  std::deque<Page> pages_;
  std::uint64_t run_epoch_ = 1;
  std::uint64_t history_generation_ = 0;
  std::uint64_t next_line_id_ = 1;
  std::uint64_t retained_limit_ = kDefaultHistoryRetainedLimit;
  std::uint64_t retained_count_ = 0;
};

/// The history behind its own lock; shared by reference count between the process
/// instance and its readers.
using TerminalHistoryLock = PoisonMutex<TerminalHistory>;

/// A history for a launched run, shared and behind its lock.
std::shared_ptr<TerminalHistoryLock> make_terminal_history(
    std::string terminal_id, std::uint64_t retained_limit = kDefaultHistoryRetainedLimit);

/// Reads up to `limit` lines ending with the newest, using the history's own identity.
/// The two ends of the result are both present or both absent.
HistoryPage read_history_tail(const TerminalHistory& history, std::uint32_t limit);

/// Text decoded as UTF-8, each invalid sequence replaced by U+FFFD.
inline std::string decode_utf8_lossy(std::string_view bytes) { return text::utf8_lossy(bytes); }
using text::is_valid_utf8;
/// An optional number as diagnostic lines print it: "Some(42)" or "None".
std::string optional_text(std::optional<std::uint64_t> value);

}  // namespace plax::terminal
