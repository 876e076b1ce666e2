#include "process/terminal/publication/terminal_history_update.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "process/terminal/grid/row_queries.hpp"

namespace plax::terminal {

namespace {

SharedRenderedRow render_compact_line(const CompactLine& line) {
  auto [runs, wrapped] = expand_compact_line(line);
  return std::make_shared<const RenderedRow>(RenderedRow{std::move(runs), wrapped});
}

}  // namespace

const std::vector<SharedRenderedRow>& GridHistoryUpdate::rendered_lines() {
  if (!rendered_) {
    std::vector<SharedRenderedRow> rows;
    rows.reserve(lines.size());
    for (const SharedCompactLine& line : lines) {
      rows.push_back(line ? render_compact_line(*line)
                          : std::make_shared<const RenderedRow>(RenderedRow{}));
    }
    rendered_ = std::move(rows);
  }
  return *rendered_;
}

GridHistoryUpdate take_history_update(ScreenGrid& primary) {
  GridHistoryUpdate update;
  update.invalidated = std::exchange(primary.invalidated, false);
  update.omitted_line_count = std::exchange(primary.omitted, 0);

  const std::uint64_t n = std::min<std::uint64_t>(primary.pending_new, primary.history_len());
  update.lines = std::move(primary.pending_lines);
  primary.pending_lines.clear();
  update.lines.reserve(update.lines.size() + n);
  const auto first = primary.history.end() - static_cast<std::ptrdiff_t>(n);
  update.lines.insert(update.lines.end(), first, primary.history.end());
  primary.pending_new = 0;

  update.cause = std::exchange(primary.invalidation_cause, GridInvalidationCause::none);
  return update;
}

std::uint64_t restore_history_update(ScreenGrid& primary, GridHistoryUpdate&& update) {
  if (update.invalidated) {
    // The next document rebuilds the history from the scroll-back, which holds
    // whatever of these lines still exists.
    primary.invalidated = true;
    if (primary.invalidation_cause == GridInvalidationCause::none) {
      primary.invalidation_cause = update.cause;
    }
    return 0;
  }
  if (primary.invalidated) return 0;
  const std::uint64_t kept = update.lines.size();
  if (!update.lines.empty()) {
    // Lines taken later are newer than these, so these go first.
    update.lines.insert(update.lines.end(), std::make_move_iterator(primary.pending_lines.begin()),
                        std::make_move_iterator(primary.pending_lines.end()));
    primary.pending_lines = std::move(update.lines);
  }
  primary.omitted = sat_add(primary.omitted, update.omitted_line_count);
  return kept;
}

std::vector<PendingHistoryLine> pending_history_lines_from_update(GridHistoryUpdate& update) {
  std::vector<PendingHistoryLine> out;
  out.reserve(update.lines.size());
  if (update.rendered()) {
    for (const SharedRenderedRow& row : update.rendered_lines()) {
      out.push_back(PendingHistoryLine{PendingHistoryLine::Shared{row}});
    }
    return out;
  }
  for (const SharedCompactLine& line : update.lines) {
    if (!line) {
      out.push_back(PendingHistoryLine{PendingHistoryLine::Plain{}});
      continue;
    }
    if (const auto* ascii = std::get_if<CompactLine::Ascii>(&line->form)) {
      out.push_back(PendingHistoryLine{PendingHistoryLine::Plain{ascii->text, line->wrapped}});
    } else if (const auto* styled = std::get_if<CompactLine::StyledAscii>(&line->form)) {
      out.push_back(PendingHistoryLine{
          PendingHistoryLine::Packed{styled->text, styled->spans, line->wrapped}});
    } else {
      out.push_back(PendingHistoryLine{PendingHistoryLine::Shared{render_compact_line(*line)}});
    }
  }
  return out;
}

HistoryDelta append_history_update(TerminalHistory& history, std::uint64_t skip,
                                   GridHistoryUpdate&& update, bool publish) {
  HistoryDelta delta;
  const std::uint64_t n = update.lines.size();
  const std::uint64_t c = sat_add(skip, n);
  if (c == 0) {
    delta.history_generation = history.history_generation();
    return delta;
  }

  std::vector<SharedRenderedRow> kept_rows;
  const bool fast = publish && skip == 0 && c <= kHistoryDeltaMaxLines;
  if (fast) {
    kept_rows = update.rendered_lines();
    for (const SharedRenderedRow& row : kept_rows) {
      history.push_history_line(PendingHistoryLine{PendingHistoryLine::Shared{row}});
    }
    history.enforce_history_limit();
  } else {
    history.append_history_lines(skip, pending_history_lines_from_update(update));
  }
  delta.history_generation = history.history_generation();
  if (!publish) return delta;

  const std::optional<std::uint64_t> newest = history.newest_line_id();
  if (!newest) return delta;
  const std::uint64_t g = *newest;
  const std::uint64_t h = g >= c - 1 ? g - (c - 1) : 0;
  const std::optional<std::uint64_t> f = history.first_retained_line_id();
  const bool omitted = c > kHistoryDeltaMaxLines || !fast;
  const std::uint64_t m = omitted || !f ? h : std::max(h, *f);
  if (m > g) return delta;

  if (!omitted) {
    delta.kind = HistoryDeltaKind::lines;
    const std::uint64_t first_kept = m - h;
    delta.lines.reserve(kept_rows.size() - std::min<std::uint64_t>(first_kept, kept_rows.size()));
    std::uint64_t id = m;
    for (std::size_t i = first_kept; i < kept_rows.size(); ++i, ++id) {
      delta.lines.push_back(TerminalRenderLine{id, kept_rows[i]->wrapped, kept_rows[i]});
    }
  } else {
    delta.kind = HistoryDeltaKind::omitted;
  }
  delta.start_line_id = m;
  delta.end_line_id = g;
  delta.history_anchor_line_id = sat_add(g, 1);
  delta.has_more_above = f && *f < m;
  return delta;
}

}  // namespace plax::terminal
