#include "process/terminal/direct/direct_token.hpp"

#include <string_view>

#include "process/terminal/edit/screen_ops.hpp"

namespace plax::terminal {

namespace {

std::string_view range_text(std::span<const std::uint8_t> input, const ByteRange& r) {
  if (r.start > r.end || r.end > input.size()) return {};
  return {reinterpret_cast<const char*>(input.data()) + r.start, r.end - r.start};
}

}  // namespace

void apply_direct_token(TerminalGrid& grid, const DirectToken& token,
                        std::span<const std::uint8_t> input, ParseStatistics& stats) {
  using Kind = DirectToken::Kind;
  const Kind kind = token.kind;
  if (kind >= Kind::CursorPosition && kind <= Kind::PrivateMode) {
    stats.add(FeedCounter::csi_sequences);
    stats.add(FeedCounter::csi_parameters, token.param_count);
  }
  ScreenGrid& screen = grid.active();
  switch (kind) {
    case Kind::SgrReset:
    case Kind::SgrOne:
    case Kind::SgrIndexedColour:
    case Kind::SgrDefaultColours:
    case Kind::SgrList:
      apply_sgr_token(token.sgr, screen.pen, stats);
      return;
    case Kind::DesignateCharset:
      stats.add(FeedCounter::esc_dispatches);
      designate_charset(grid, token.slot, token.flag ? Charset::dec_graphics : Charset::ascii);
      return;
    case Kind::KeypadMode:
      stats.add(FeedCounter::esc_dispatches);
      esc_dispatch_grid(grid, 0, token.final_byte);
      return;
    case Kind::OscText:
      stats.add(FeedCounter::osc_sequences);
      return;
    case Kind::OscHyperlink:
      stats.add(FeedCounter::osc_sequences);
      stats.add(FeedCounter::hyperlinks);
      set_pen_link(grid, range_text(input, token.range0));
      return;
    case Kind::CursorPosition:
      cursor_position(grid, token.number0, token.number1);
      return;
    case Kind::CursorMove:
      switch (token.direction) {
        case DirectToken::Direction::up:
          cursor_up(grid, token.number0);
          return;
        case DirectToken::Direction::down:
          cursor_down(screen, token.number0);
          return;
        case DirectToken::Direction::forward:
          cursor_forward(grid, token.number0);
          return;
        case DirectToken::Direction::back:
          cursor_back(grid, token.number0);
          return;
      }
      return;
    case Kind::CursorColumn:
      cursor_column(grid, token.number0);
      return;
    case Kind::CursorRow:
      cursor_row_absolute(grid, token.number0);
      return;
    case Kind::EraseInLine:
      stats.add(FeedCounter::erase_sequences);
      erase_in_line(grid, token.number0);
      return;
    case Kind::EraseInDisplay:
      stats.add(FeedCounter::erase_sequences);
      erase_in_display(grid, token.number0);
      return;
    case Kind::EraseChars:
      stats.add(FeedCounter::erase_sequences);
      erase_chars(grid, token.number0);
      return;
    case Kind::DeleteChars:
      stats.add(FeedCounter::erase_sequences);
      delete_chars(screen, token.number0 == 0 ? 1 : token.number0, grid.width());
      return;
    case Kind::ScrollRegion:
      set_scroll_region(grid, token.number0, token.number1);
      return;
    case Kind::CursorStyle:
      set_cursor_shape(grid, token.shape);
      return;
    case Kind::AnsiMode:
      stats.add(FeedCounter::mode_sequences);
      set_ansi_mode(grid, token.number0, token.flag);
      return;
    case Kind::PrivateMode:
      stats.add(FeedCounter::mode_sequences);
      set_private_mode(grid, token.number0, token.flag);
      return;
    case Kind::Unsupported:
      return;
  }
}

}  // namespace plax::terminal
