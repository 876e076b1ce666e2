#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/terminal/grid/process_output_state.hpp"
#include "process/terminal/grid/render_cache.hpp"
#include "process/terminal/publication/patch_stream_records.hpp"
#include "process/terminal/publication/terminal_history.hpp"
#include "process/terminal/publication/terminal_history_update.hpp"

namespace plax::terminal {

/// Identity of one published picture: its run, history generation and screen sequence.
struct FrameKey {
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  std::uint64_t screen_sequence = 0;

  friend bool operator==(const FrameKey&, const FrameKey&) = default;
};

/// The screen fields of a frame other than its rows, identity and history.
struct ScreenFrameFields {
  std::uint64_t screen_sequence = 0;
  /// Lines in the primary screen's own scroll-back.
  std::uint64_t scrollback_len = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  TerminalModes modes;
  CursorState cursor;
  TerminalViewportState viewport;
  bool alternate_screen_active = false;
};

/// The fields of the grid's active screen, without rendering anything.
ScreenFrameFields screen_frame_fields(const TerminalGrid& grid);
/// The same fields as a state summary carries them.
ScreenFrameFields screen_frame_fields(const TerminalStateSummary& summary);

/// One picture of a terminal as the patch stream receives it.
struct TerminalDocumentHeader {
  /// Newest retained history line + 1.
  std::optional<std::uint64_t> history_anchor_line_id;
  std::string terminal_id;
  std::vector<FrameRow> frame_rows;
  /// One per row, or empty when not computed yet.
  std::vector<std::uint64_t> row_digests;
  std::optional<std::string> title;
  std::uint64_t run_epoch = 0;
  std::uint64_t history_generation = 0;
  std::uint64_t screen_sequence = 0;
  TerminalViewportState viewport;
  CursorState cursor;
  /// modes.synchronized_output_mode is the frame's synchronized-output flag.
  TerminalModes modes;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  TerminalBufferKind buffer_kind = TerminalBufferKind::main;

  bool synchronized_output() const noexcept { return modes.synchronized_output_mode; }
  FrameKey frame_key() const noexcept { return {run_epoch, history_generation, screen_sequence}; }
};

/// A header for a frame of the given fields and rows.
TerminalDocumentHeader header_from_fields(std::string terminal_id, const ScreenFrameFields& fields,
                                          std::vector<FrameRow> rows,
                                          std::vector<std::uint64_t> digests,
                                          std::uint64_t run_epoch,
                                          std::optional<std::uint64_t> history_anchor_line_id,
                                          std::uint64_t history_generation);

/// One consistent picture of a terminal with the history it sits below.
struct TerminalDocument {
  ScreenFrameFields fields;
  std::vector<FrameRow> frame_rows;
  std::vector<std::uint64_t> row_digests;
  std::uint64_t run_epoch = 0;
  std::optional<std::uint64_t> history_anchor_line_id;
  std::uint64_t history_generation = 0;
  /// What this build appended to the history, to publish with the frame.
  std::optional<HistoryDelta> history_delta;
  bool force_snapshot = false;
  /// The history was reset for a new run or rebuilt from the grid during the build.
  bool history_rebased = false;
};

/// Why a document could not be built.
struct TerminalDocumentError {
  enum class Kind : std::uint8_t { output_lock_poisoned, history_lock_poisoned };
  Kind kind = Kind::output_lock_poisoned;
  /// Drained scroll-back lines kept all the same: handed back to the grid when the history
  /// was poisoned, stored in the history when the output was.
  std::uint64_t kept_lines = 0;

  std::string_view message() const noexcept;
};

/// Builds a document under the output lock and then the history lock, bringing the
/// history in line with the grid first: the update (the caller's, else one drained
/// here) is appended, or the history is rebuilt from the grid's scroll-back when the
/// update was invalidated or the history lost its lines. No drained line is lost: on a
/// poisoned history lock the update goes back to the grid, and on a poisoned output lock
/// a given update is stored in the history (without a delta).
std::expected<TerminalDocument, TerminalDocumentError> build_terminal_document(
    ProcessOutputLock& output, TerminalHistoryLock& history,
    std::optional<GridHistoryUpdate> update = std::nullopt);

/// The document's header with the terminal id copied in; rows are shared, not copied.
TerminalDocumentHeader terminal_document_header(std::string_view terminal_id,
                                                const TerminalDocument& document);

/// The frame snapshot command's record of a header.
TerminalFrameSnapshot terminal_frame_snapshot(std::int64_t terminal_id,
                                              const TerminalDocumentHeader& header,
                                              std::optional<TerminalHistoryChunk> history_tail);

/// The newest lines of the history (at most the delta limit) as a delta of kind lines,
/// or of kind none when the history is empty.
HistoryDelta history_tail_delta(const TerminalHistory& history);

}  // namespace plax::terminal
