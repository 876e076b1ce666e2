#include "process/terminal/output_feed_shadow.hpp"

#include <algorithm>
#include <memory>

#include "common/control_bytes.hpp"
#include "process/terminal/resize/grid_rebuild_render.hpp"

namespace plax::terminal {

namespace {

/// The shadow screen as the grid keeps it between chunks.
struct ShadowScreenSlot {
  std::unique_ptr<vt::ScreenModel> model;
};

std::unique_ptr<vt::ScreenModel> new_shadow_model(const TerminalGrid& grid) {
  return std::make_unique<vt::ScreenModel>(std::max<std::uint16_t>(grid.pty_rows, 1),
                                           std::max<std::uint16_t>(grid.pty_cols, 1),
                                           static_cast<std::size_t>(grid.history_limit));
}

/// Length of the alternate-screen entry at p, or 0.
std::size_t alternate_entry_at(std::span<const std::uint8_t> bytes, std::size_t p) {
  const auto starts_with = [&](std::string_view seq) {
    return bytes.size() - p >= seq.size() &&
           std::equal(seq.begin(), seq.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  if (starts_with("\x1b[?1049h") || starts_with("\x1b[?1047h")) return 8;
  if (starts_with("\x1b[?47h")) return 6;
  return 0;
}

}  // namespace

vt::ScreenModel& shadow_screen(TerminalGrid& grid) {
  ShadowScreenSlot& slot = grid.extensions.get_or_create<ShadowScreenSlot>();
  if (!slot.model) slot.model = new_shadow_model(grid);
  return *slot.model;
}

void reset_shadow_screen(TerminalGrid& grid) {
  grid.extensions.get_or_create<ShadowScreenSlot>().model = new_shadow_model(grid);
}

void resync_shadow_screen(TerminalGrid& grid) {
  if (!grid.shadow_stale) return;
  reset_shadow_screen(grid);
  shadow_screen(grid).feed(render_grid_as_escape_sequences(grid));
  grid.shadow_stale = false;
}

void feed_shadow_screen(TerminalGrid& grid, std::span<const std::uint8_t> bytes,
                        bool reload_at_alternate_entry) {
  vt::ScreenModel& model = shadow_screen(grid);
  std::size_t from = 0;
  std::size_t p = 0;
  while (p < bytes.size()) {
    if (bytes[p] != kEsc) {
      ++p;
      continue;
    }
    const std::size_t len = alternate_entry_at(bytes, p);
    if (len == 0) {
      ++p;
      continue;
    }
    if (p > from) {
      model.feed(bytes.subspan(from, p - from));
      if (reload_at_alternate_entry) {
        load_grid_from_parser_screen(grid, model);
        grid.shadow_stale = false;
      }
    }
    model.feed(bytes.subspan(p, len));
    p += len;
    from = p;
  }
  if (from < bytes.size()) model.feed(bytes.subspan(from));
  grid.shadow_stale = false;
}

void load_grid_from_shadow_screen(TerminalGrid& grid) {
  load_grid_from_parser_screen(grid, shadow_screen(grid));
}

}  // namespace plax::terminal
