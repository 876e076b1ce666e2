#include "process/terminal/publication/terminal_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/log.hpp"
#include "process/terminal/grid/grid_invariant.hpp"
#include "process/terminal/grid/grid_row.hpp"

namespace plax::terminal {

namespace {

bool is_plain_ascii_run(const LineRun& run) noexcept {
  if (run.text.empty() || run.link || !run.style.is_default()) return false;
  if (run.width != run.text.size()) return false;
  return std::all_of(run.text.begin(), run.text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

SharedRenderedRow shared_row(std::vector<LineRun> runs, bool wrapped) {
  return std::make_shared<const RenderedRow>(RenderedRow{std::move(runs), wrapped});
}

// Compacts a pending line into the form the history stores.
HistoryLine stored_line(PendingHistoryLine&& pending) {
  HistoryLine line;
  if (auto* plain = std::get_if<PendingHistoryLine::Plain>(&pending.content)) {
    line.wrapped = plain->wrapped;
    line.content = HistoryLine::Ascii{std::move(plain->text)};
    return line;
  }
  if (auto* packed = std::get_if<PendingHistoryLine::Packed>(&pending.content)) {
    line.wrapped = packed->wrapped;
    line.content = HistoryLine::StyledAscii{std::move(packed->text), std::move(packed->spans)};
    return line;
  }
  SharedRenderedRow row = std::move(std::get<PendingHistoryLine::Shared>(pending.content).row);
  if (!row) {
    line.content = HistoryLine::Ascii{};
    return line;
  }
  line.wrapped = row->wrapped;
  if (row->runs.empty()) {
    line.content = HistoryLine::Ascii{};
  } else if (row->runs.size() == 1 && is_plain_ascii_run(row->runs.front())) {
    std::string text = row->runs.front().text;
    text.shrink_to_fit();
    line.content = HistoryLine::Ascii{std::move(text)};
  } else {
    // Rows are immutable once shared, so keeping the reference is the same as taking
    // the runs over, whether or not someone else still holds it.
    line.content = HistoryLine::Runs{std::move(row)};
  }
  return line;
}

}  // namespace

std::string HistoryError::message() const {
  switch (kind) {
    case Kind::terminal_mismatch:
      return fmt::format("Terminal history belongs to terminal {}, not {}", expected_terminal_id,
                         actual_terminal_id);
    case Kind::run_epoch_mismatch:
      return fmt::format("Terminal history run epoch mismatch: expected {}, got {}", expected,
                         actual);
    case Kind::history_generation_superseded:
      return fmt::format("Terminal history generation superseded: expected {}, got {}", expected,
                         actual);
    case Kind::history_cursor_stale:
      return fmt::format("Terminal history cursor {} is stale", cursor);
  }
  return "Terminal history error";
}

TerminalHistory::TerminalHistory(std::string terminal_id, std::uint64_t retained_limit)
    : terminal_id_(std::move(terminal_id)), retained_limit_(retained_limit) {}

std::optional<std::uint64_t> TerminalHistory::first_retained_line_id() const noexcept {
  if (pages_.empty() || pages_.front().empty()) return std::nullopt;
  return pages_.front().front().line_id;
}

std::optional<std::uint64_t> TerminalHistory::newest_line_id() const noexcept {
  if (pages_.empty() || pages_.back().empty()) return std::nullopt;
  return pages_.back().back().line_id;
}

std::optional<std::uint64_t> TerminalHistory::history_anchor_line_id() const noexcept {
  const auto newest = newest_line_id();
  if (!newest) return std::nullopt;
  return sat_add(*newest, 1);
}

void TerminalHistory::drop_content() noexcept {
  pages_.clear();
  retained_count_ = 0;
}

void TerminalHistory::reset_history_for_run(std::uint64_t run_epoch) {
  run_epoch_ = run_epoch;
  history_generation_ = sat_add(history_generation_, 1);
  drop_content();
}

void TerminalHistory::replace_history_rows(std::uint64_t run_epoch,
                                           std::vector<SharedRenderedRow> rows) {
  const std::optional<std::uint64_t> stale_anchor = history_anchor_line_id();
  run_epoch_ = run_epoch;
  history_generation_ = sat_add(history_generation_, 1);
  drop_content();
  if (stale_anchor) {
    const std::uint64_t skipped = next_line_id_;
    next_line_id_ = sat_add(next_line_id_, 1);
    log_raw_line(fmt::format(
        "[terminal-history-anchor-boundary-collision-prevented] terminal_id={} run_epoch={} "
        "history_generation={} stale_history_anchor_line_id={} skipped_line_id={} "
        "next_line_id={}",
        terminal_id_, run_epoch_, history_generation_, optional_text(stale_anchor), skipped,
        next_line_id_));
  }
  for (SharedRenderedRow& row : rows) {
    push_history_line(PendingHistoryLine{PendingHistoryLine::Shared{std::move(row)}});
  }
  enforce_history_limit();
}

std::uint64_t TerminalHistory::push_history_line(PendingHistoryLine pending) {
  HistoryLine line = stored_line(std::move(pending));
  line.line_id = next_line_id_;
  next_line_id_ = sat_add(next_line_id_, 1);
  if (pages_.empty() || pages_.back().size() >= kHistoryPageLines) {
    pages_.emplace_back();
    pages_.back().reserve(kHistoryPageLines);
  }
  pages_.back().push_back(std::move(line));
  retained_count_ = sat_add(retained_count_, 1);
  return pages_.back().back().line_id;
}

void TerminalHistory::append_history_lines(std::uint64_t skip,
                                           std::vector<PendingHistoryLine> lines) {
  if (skip != 0) {
    drop_content();
    next_line_id_ = sat_add(next_line_id_, skip);
  }
  for (PendingHistoryLine& line : lines) push_history_line(std::move(line));
  if (!lines.empty()) enforce_history_limit();
}

void TerminalHistory::enforce_history_limit() {
  while (retained_count_ > retained_limit_ && !pages_.empty()) {
    const std::uint64_t excess = retained_count_ - retained_limit_;
    Page& front = pages_.front();
    if (front.size() > excess) {
      front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(excess));
      retained_count_ = retained_limit_;
      return;
    }
    retained_count_ = sat_sub(retained_count_, front.size());
    pages_.pop_front();
  }
}

TerminalRenderLine TerminalHistory::render_line(const HistoryLine& line) {
  TerminalRenderLine out{line.line_id, line.wrapped, nullptr};
  if (const auto* ascii = std::get_if<HistoryLine::Ascii>(&line.content)) {
    std::vector<LineRun> runs;
    if (!ascii->text.empty()) {
      runs.push_back(LineRun{decode_utf8_lossy(ascii->text), std::nullopt, CellStyle{},
                             clamp16(ascii->text.size())});
    }
    out.cells = shared_row(std::move(runs), line.wrapped);
  } else if (const auto* styled = std::get_if<HistoryLine::StyledAscii>(&line.content)) {
    std::vector<LineRun> runs;
    runs.reserve(styled->spans.size());
    for (const StyleSpan& span : styled->spans) {
      const std::size_t end = std::size_t{span.start} + span.length;
      if (end > styled->text.size()) continue;
      const std::string_view bytes(styled->text.data() + span.start, span.length);
      if (!is_valid_utf8(bytes)) continue;
      runs.push_back(LineRun{std::string(bytes), std::nullopt, span.style, span.length});
    }
    out.cells = shared_row(std::move(runs), line.wrapped);
  } else {
    out.cells = std::get<HistoryLine::Runs>(line.content).row;
    if (!out.cells) out.cells = shared_row({}, line.wrapped);
  }
  return out;
}

HistoryPage TerminalHistory::empty_page() const {
  HistoryPage page;
  page.terminal_id = terminal_id_;
  page.run_epoch = run_epoch_;
  page.history_generation = history_generation_;
  return page;
}

std::expected<HistoryPage, HistoryError> TerminalHistory::read_terminal_history(
    const HistoryPageRequest& request) const {
  using Kind = HistoryError::Kind;
  if (request.terminal_id != terminal_id_) {
    HistoryError e{Kind::terminal_mismatch};
    e.expected_terminal_id = terminal_id_;
    e.actual_terminal_id = request.terminal_id;
    return std::unexpected(std::move(e));
  }
  if (request.run_epoch != run_epoch_) {
    HistoryError e{Kind::run_epoch_mismatch};
    e.expected = run_epoch_;
    e.actual = request.run_epoch;
    return std::unexpected(std::move(e));
  }
  if (request.history_generation != history_generation_) {
    log_raw_line(fmt::format(
        "[terminal-history-generation-superseded] terminal_id={} run_epoch={} "
        "expected_history_generation={} actual_history_generation={} before_line_id={} limit={}",
        terminal_id_, run_epoch_, history_generation_, request.history_generation,
        optional_text(request.before_line_id), request.limit));
    HistoryError e{Kind::history_generation_superseded};
    e.expected = history_generation_;
    e.actual = request.history_generation;
    return std::unexpected(std::move(e));
  }
  if (pages_.empty()) return empty_page();

  // The read ends just before (page, index); lines are taken backwards from there.
  std::size_t end_page = pages_.size() - 1;
  std::size_t end_index = pages_.back().size();
  const std::optional<std::uint64_t> newest = newest_line_id();
  const std::optional<std::uint64_t> cursor = request.before_line_id;
  if (cursor && !(newest && *cursor == sat_add(*newest, 1))) {
    const std::optional<std::uint64_t> floor = first_retained_line_id();
    if (floor && *cursor < *floor) return empty_page();
    bool found = false;
    for (std::size_t p = 0; p < pages_.size() && !found; ++p) {
      const Page& page = pages_[p];
      if (page.empty() || *cursor < page.front().line_id || *cursor > page.back().line_id) {
        continue;
      }
      const auto it = std::lower_bound(
          page.begin(), page.end(), *cursor,
          [](const HistoryLine& line, std::uint64_t id) { return line.line_id < id; });
      if (it != page.end() && it->line_id == *cursor) {
        end_page = p;
        end_index = static_cast<std::size_t>(it - page.begin());
        found = true;
      }
    }
    if (!found) {
      HistoryError e{Kind::history_cursor_stale};
      e.cursor = *cursor;
      return std::unexpected(std::move(e));
    }
  }
  if (request.limit == 0) return empty_page();

  HistoryPage page = empty_page();
  page.lines.reserve(std::min<std::uint64_t>(request.limit, retained_count_));
  std::size_t p = end_page;
  std::size_t i = end_index;
  while (page.lines.size() < request.limit) {
    while (i == 0 && p > 0) {
      --p;
      i = pages_[p].size();
    }
    if (i == 0) break;
    --i;
    page.lines.push_back(render_line(pages_[p][i]));
  }
  std::reverse(page.lines.begin(), page.lines.end());
  if (!page.lines.empty()) {
    page.start_line_id = page.lines.front().line_id;
    page.end_line_id = page.lines.back().line_id;
    const std::optional<std::uint64_t> floor = first_retained_line_id();
    page.has_more_above = floor && *floor < *page.start_line_id;
  }
  return page;
}

std::shared_ptr<TerminalHistoryLock> make_terminal_history(std::string terminal_id,
                                                           std::uint64_t retained_limit) {
  return std::make_shared<TerminalHistoryLock>(
      TerminalHistory(std::move(terminal_id), retained_limit));
}

HistoryPage read_history_tail(const TerminalHistory& history, std::uint32_t limit) {
  HistoryPageRequest request{std::nullopt, history.terminal_id(), history.run_epoch(),
                             history.history_generation(), limit};
  auto page = history.read_terminal_history(request);
  // A request built from the history's own identity and no cursor cannot be refused.
  if (!page) return HistoryPage{};
  if (page->start_line_id.has_value() != page->end_line_id.has_value()) {
    fail_invariant("fetched history tail endpoints must both be present or absent");
  }
  return std::move(*page);
}

std::string optional_text(std::optional<std::uint64_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace plax::terminal
