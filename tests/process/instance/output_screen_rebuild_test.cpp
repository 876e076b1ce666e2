#include "process/instance/output_screen_rebuild.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "process/terminal/grid_fixture.hpp"
#include "process/terminal/output_feed.hpp"
#include "process/terminal/resize/grid_rebuild_render.hpp"

namespace plax::terminal {
namespace {

using testing::dump_rows;

// A space the program printed reads back from a model as a blank cell, and the model keeps
// no soft-wrap marks: compare with both shown alike.
std::string comparable(std::string dump) {
  std::erase(dump, '+');
  for (char& ch : dump) {
    if (ch == ' ') ch = '.';
  }
  return dump;
}

std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ScreenModelRebuildTest, LoadedGridShowsWhatTheGridFedDirectlyShows) {
  const struct {
    std::string_view name;
    std::string bytes;
  } fixtures[] = {
      {"plain lines", "one\r\ntwo\r\n\x1b[1;31mthree\x1b[m"},
      {"wrapped lines", std::string(25, 'w') + "\r\nnext " + "\xE4\xB8\xAD" + std::string(9, 'x')},
      {"scroll region", "top\x1b[2;4r\x1b[4;1Ha\nb\nc\nd\x1b[r\x1b[5;1Hbottom"},
      {"scrolled off", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7"},
      {"alternate screen", "shell\r\n$ top\x1b[?1049h\x1b[H\x1b[2Jframe\r\n\x1b[44mrow2\x1b[m"},
      {"newline mode and IND/NEL",
       "a\x1b[20h\nb\x1b[20l\r\n1\x1b"
       "D2\x1b"
       "E3"},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    TerminalGrid direct(5, 10);
    feed_output_chunk(direct, f.bytes);

    const ScreenModelRebuild rebuild = rebuild_screen_model_from_bytes(5, 10, span_of(f.bytes));
    EXPECT_FALSE(rebuild.diverged);
    TerminalGrid loaded(5, 10);
    load_grid_from_parser_screen(loaded, rebuild.model);

    EXPECT_EQ(loaded.alternate.has_value(), direct.alternate.has_value());
    EXPECT_EQ(dump_rows(loaded.active()), comparable(dump_rows(direct.active())));
    EXPECT_EQ(loaded.active().cursor_row, direct.active().cursor_row);
    EXPECT_EQ(loaded.active().cursor_col, direct.active().cursor_col);
    EXPECT_EQ(loaded.active().scroll_top, direct.active().scroll_top);
    EXPECT_EQ(loaded.active().scroll_bottom, direct.active().scroll_bottom);
    if (direct.alternate) {
      EXPECT_EQ(dump_rows(build_primary_screen_from_model(rebuild.model)),
                comparable(dump_rows(direct.primary)));
    }
  }
}

TEST(ScreenModelRebuildTest, FollowsNewlineModeAndReverseWraparound) {
  const struct {
    std::string_view bytes;
    bool newline_mode;
    bool reverse_wrap;
  } cases[] = {
      {"\x1b[20h", true, false},
      {"\x1b[4;20h", true, false},
      {"\x1b[20h\x1b[20l", false, false},
      {"\x1b[?45h", false, true},
      {"\x1b[?45;20h", false, true},  // a private 20 is not newline mode
      {"\x1b[>20h", false, false},
      {"\x1b[20 h", false, false},                 // an intermediate byte
      {"\x1b[1;2;3;4;5;6;7;8;20h", false, false},  // nine parameters: ignored
      {"\x1b[1;2;3;4;5;6;7;20h", true, false},
      {"\x1b[20:1h", true, false},           // the sub-parameter is dropped
      {"\x1b]0;[20h\x07", false, false},     // inside a string
      {"\x1b]0;\x1b[20h\x07", true, false},  // ESC [ leaves the string
      {"\x1b]0;title\x1b"
       "D[20h\x07",
       false, false},                   // ESC D continues the string
      {"\x1bPq\x1b[20h", true, false},  // ESC [ leaves the string
      {"\x1b[2\x18"
       "0h",
       false, false},  // CAN breaks the sequence off
      {"\x1b(\x1b[20h", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const ScreenModelRebuild whole = rebuild_screen_model_from_bytes(3, 10, span_of(c.bytes));
    EXPECT_EQ(whole.newline_mode, c.newline_mode);
    EXPECT_EQ(whole.reverse_wrap, c.reverse_wrap);
    // The scanner carries its place across feeds.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      ScreenModelRebuild split =
          rebuild_screen_model_from_bytes(3, 10, span_of(c.bytes.substr(0, cut)));
      feed_screen_model_rebuild(split, span_of(c.bytes.substr(cut)));
      EXPECT_EQ(split.newline_mode, c.newline_mode) << "cut " << cut;
      EXPECT_EQ(split.reverse_wrap, c.reverse_wrap) << "cut " << cut;
    }
  }
}

TEST(ScreenModelRebuildTest, BackspaceUnderReverseWraparoundAfterAWrappedRowDiverges) {
  const struct {
    std::string_view bytes;
    bool diverged;
  } cases[] = {
      {"\x1b[?45habcdef\r\b", true},
      {"abcdef\r\b", false},             // reverse wraparound off
      {"\x1b[?45hab\r\ncd\r\b", false},  // the row above did not wrap
      {"\x1b[?45habcdef\b", false},      // not at column 0
      {"\x1b[?45h\b", false},            // first row
      {"\x1b[?45habcdef\x1b[?45l\r\b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(rebuild_screen_model_from_bytes(3, 4, span_of(c.bytes)).diverged, c.diverged);
  }
}

TEST(ScreenModelRebuildTest, PlainBytesAndEmptySizes) {
  const std::string_view text = "plain\r\ntext\r\n";
  ScreenModelRebuild rebuild = rebuild_screen_model_from_bytes(3, 10, span_of(text));
  vt::ScreenModel direct(3, 10, 0);
  direct.feed(text);
  EXPECT_EQ(rebuild.model.formatted_state(), direct.formatted_state());
  EXPECT_FALSE(rebuild.diverged);

  const ScreenModelRebuild empty = rebuild_screen_model_from_bytes(0, 0, span_of("x"));
  EXPECT_EQ(empty.model.rows(), 1);
  EXPECT_EQ(empty.model.cols(), 1);
}

}  // namespace
}  // namespace plax::terminal
