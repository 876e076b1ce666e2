#include "process/terminal/grid/render_cache.hpp"

#include <algorithm>

namespace plax::terminal {

namespace {

bool cache_matches(const ScreenGrid& screen) {
  const RenderCache* cache = screen.render_cache.peek();
  return cache != nullptr && cache->history_len == screen.history_len() &&
         cache->rows.size() == screen.screen_rows;
}

}  // namespace

std::optional<RowBitSet> render_cache_dirty_rows(ScreenGrid& screen) {
  if (!cache_matches(screen)) return std::nullopt;
  auto taken = screen.render_cache.take();
  return taken->dirty;
}

void refresh_render_cache(ScreenGrid& screen) {
  if (!cache_matches(screen)) {
    rebuild_render_cache(screen);
    return;
  }
  auto taken = screen.render_cache.take();
  RenderCache& cache = *taken.get();
  cache.last_marked.reset();
  cache.dirty.drain([&](std::size_t r) {
    if (r >= screen.row_map.size() || r >= cache.rows.size()) return;
    const std::uint64_t idx = screen.row_map[r];
    if (idx >= screen.rows.size()) return;
    cache.rows[r] = render_grid_row(screen.rows[idx]);
  });
}

void rebuild_render_cache(ScreenGrid& screen) {
  RenderCache fresh;
  fresh.rows.reserve(screen.row_map.size());
  for (std::uint64_t idx : screen.row_map) {
    if (idx < screen.rows.size()) fresh.rows.push_back(render_grid_row(screen.rows[idx]));
  }
  fresh.dirty = RowBitSet::for_rows(screen.screen_rows);
  fresh.history_len = screen.history_len();
  auto taken = screen.render_cache.take();
  taken.emplace(std::move(fresh));
}

std::pair<std::vector<FrameRow>, std::vector<std::uint64_t>> share_frame_rows(
    std::span<const RenderedRow> rows) {
  std::pair<std::vector<FrameRow>, std::vector<std::uint64_t>> out;
  out.first.reserve(rows.size());
  out.second.reserve(rows.size());
  for (const RenderedRow& r : rows) {
    out.first.push_back(share_rendered_row(r));
    out.second.push_back(rendered_row_digest(r));
  }
  return out;
}

TerminalStateSummary terminal_state_summary(TerminalGrid& grid) {
  TerminalStateSummary s;
  s.screen_sequence = grid.update_count;
  s.cols = grid.cols;
  s.rows = grid.rows;
  s.scrollback_len = grid.primary.history_len();
  s.alternate_screen_active = grid.alternate.has_value();
  ScreenGrid& screen = grid.active();

  const std::uint16_t last_row = screen.screen_rows == 0 ? 0 : screen.screen_rows - 1;
  s.scroll_top = std::min(screen.scroll_top, last_row);
  s.scroll_bottom = std::min(screen.scroll_bottom, last_row);
  s.origin_mode = screen.origin_mode;
  s.cursor_row = screen.cursor_row;
  s.cursor_col = screen.cursor_col;
  s.cursor_shape = screen.cursor_shape;
  s.cursor_visible = screen.cursor_visible;
  s.kitty_keyboard_flags = screen.kitty_flags;
  s.modify_other_keys = screen.modify_other_keys;
  s.mouse_protocol_mode = screen.mouse_mode;
  s.mouse_protocol_encoding = screen.mouse_encoding;
  s.app_keypad = screen.app_keypad;
  s.app_cursor = screen.app_cursor;
  s.alternate_scroll = screen.alternate_scroll;
  s.bracketed_paste = screen.bracketed_paste;
  s.cursor_visible_mode = screen.cursor_visible;
  s.focus_reporting = screen.focus_reporting;
  s.synchronized_output = screen.synchronized_output;
  s.mouse_shift_capture = screen.mouse_shift_capture;

  refresh_render_cache(screen);
  if (!screen.render_cache.present()) rebuild_render_cache(screen);
  if (const RenderCache* cache = screen.render_cache.peek()) {
    auto shared = share_frame_rows(cache->rows);
    s.frame_rows = std::move(shared.first);
    s.frame_digests = std::move(shared.second);
  }
  return s;
}

}  // namespace plax::terminal
