#include "process/terminal_patch_stream/frame_patch_batch.hpp"

#include <gtest/gtest.h>

#include "process/terminal_patch_stream/row_fixture.hpp"

namespace plax::terminal {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    for (std::uint8_t b : p) out.push_back(b);
  }
  return out;
}

Bytes str(std::string_view s) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(0xa0 | s.size()));
  for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

FramePatch patch_with(std::vector<FrameOp> ops, std::uint64_t run_epoch = 1) {
  return FramePatch{"a", "7", run_epoch, 2, 10, 11, std::move(ops)};
}

// The header of a one-patch batch of patch_with, up to the style table.
Bytes header() { return concat({{0x96}, str("a"), str("7"), {0x01, 0x02}}); }

TEST(FramePatchBatch, OneReplaceRowIsThePositionalBatch) {
  const std::vector<FramePatch> wrapped{
      patch_with({frame_op::ReplaceRow{3, row({text_run("hi")}).row, true}})};
  EXPECT_EQ(encode_frame_patch_batch(wrapped),
            concat({header(),
                    {0x91, 0x93, 0x91, 0x00, 0x91, 0x00, 0x00},
                    {0x91, 0x93, 0x0a, 0x0b, 0x91, 0x94, 0x07, 0x00},
                    str("hi"),
                    {0x91, 0x02}}));
  const std::vector<FramePatch> plain{
      patch_with({frame_op::ReplaceRow{3, row({text_run("hi")}).row, false}})};
  EXPECT_EQ(encode_frame_patch_batch(plain)[20], 0x06);
  const std::vector<FramePatch> top{
      patch_with({frame_op::ReplaceRow{0, row({text_run("hi")}).row, false}})};
  EXPECT_EQ(encode_frame_patch_batch(top)[20], 0x00);
}

// The runs of a compact row as their MessagePack bytes.
Bytes runs_bytes(const std::vector<LineRun>& runs, StyleTable& styles, std::uint32_t& def) {
  const CompactRow row = build_compact_row(runs, styles);
  def = row.default_style;
  const std::vector<FramePatch> batch{patch_with({frame_op::ReplaceRow{
      0, std::make_shared<const RenderedRow>(RenderedRow{runs, false}), false}})};
  const Bytes all = encode_frame_patch_batch(batch);
  // The runs array ends the batch; find it after the row text.
  const Bytes text = str(row.text);
  auto it = std::search(all.begin(), all.end(), text.begin(), text.end());
  return Bytes(it + static_cast<std::ptrdiff_t>(text.size()), all.end());
}

TEST(FramePatchBatch, RunShapesDependOnStyleWidthAndLink) {
  CellStyle red;
  red.fg_color = TerminalColor::indexed(1);
  struct Case {
    const char* name;
    std::vector<LineRun> runs;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"a second style", {text_run("xyz"), run("ab", 2, bold())}, {0x92, 0x03, 0x92, 0x02, 0xfe}},
      {"a wide character", {run("\xe6\x97\xa5", 2)}, {0x91, 0x92, 0x01, 0x02}},
      {"a character outside the BMP", {run("\xf0\x9f\x98\x80", 2)}, {0x91, 0x02}},
      {"a linked run in the default style",
       {run("ab", 2, {}, "u")},
       concat({{0x91, 0x94, 0x02, 0x02, 0x00}, str("u")})},
      {"another style with another width",
       {text_run("xyz"), run("\xe6\x97\xa5", 2, bold())},
       {0x92, 0x03, 0x93, 0x01, 0x02, 0x01}},
  };
  for (const Case& c : cases) {
    StyleTable styles;
    std::uint32_t def = 0;
    EXPECT_EQ(runs_bytes(c.runs, styles, def), c.expected) << c.name;
  }
}

TEST(FramePatchBatch, DefaultStyleIsTheFirstToReachTheLargestTally) {
  CellStyle red;
  red.fg_color = TerminalColor::indexed(1);
  StyleTable styles;
  const CompactRow row = build_compact_row(
      std::vector<LineRun>{run("a", 1, red), run("bc", 2, bold()), run("d", 1, red)}, styles);
  EXPECT_EQ(row.default_style, 1u);
  EXPECT_EQ(row.text, "abcd");
  EXPECT_EQ(build_compact_row({}, styles).default_style, 0u);
}

TEST(FramePatchBatch, StylesDifferingOnlyInColourKindAreDistinctAndTheTableGrowsPast32) {
  CellStyle indexed;
  indexed.fg_color = TerminalColor::indexed(5);
  CellStyle rgb;
  rgb.fg_color = TerminalColor::rgb(0, 0, 5);
  StyleTable styles;
  EXPECT_EQ(styles.index_of(indexed), 0u);
  EXPECT_EQ(styles.index_of(rgb), 1u);
  for (std::uint8_t i = 0; i < 31; ++i) {
    CellStyle s;
    s.bg_color = TerminalColor::indexed(i);
    styles.index_of(s);
  }
  CellStyle s33;
  s33.bg_color = TerminalColor::rgb(1, 2, 3);
  EXPECT_EQ(styles.index_of(s33), 33u);
  EXPECT_EQ(styles.index_of(rgb), 1u);
  EXPECT_EQ(styles.index_of(indexed), 0u);
  EXPECT_EQ(styles.styles().size(), 34u);
}

TEST(FramePatchBatch, EveryOtherOperationIsAShortArrayLedByItsOpcode) {
  TerminalModes modes;
  modes.app_keypad = true;
  modes.mouse_shift_capture = true;
  modes.mouse_protocol_mode = MouseMode::any_motion;
  const std::vector<FramePatch> batch{patch_with({
      frame_op::SetCursor{CursorState{2, 3, true, CursorShape::underline}},
      frame_op::SetHistoryAnchor{},
      frame_op::InsertRows{1, 9, 2},
      frame_op::DeleteRows{0, 9, 1},
      frame_op::SetModes{modes},
      frame_op::SetTitle{"t"},
      frame_op::SetBufferKind{TerminalBufferKind::alt},
      frame_op::SetViewportState{TerminalViewportState{1, 8, true}},
      frame_op::ReplaceCells{4, 5, row({text_run("x")}).row},
  })};
  EXPECT_EQ(encode_frame_patch_batch(batch),
            concat({header(),
                    {0x91, 0x93, 0x91, 0x00, 0x91, 0x00, 0x00, 0x91, 0x93, 0x0a, 0x0b, 0x99},
                    {0x94, 0xff, 0x02, 0x03, 0x05},
                    {0x92, 0xfe, 0xc0},
                    {0x94, 0xfd, 0x01, 0x09, 0x02},
                    {0x94, 0xfc, 0x00, 0x09, 0x01},
                    // appKeypad, cursorVisible and mouseShiftCapture: bits 0, 4 and 7.
                    {0x96, 0xfb, 0xcc, 0x91, 0x00, 0x00, 0x04, 0x00},
                    concat({{0x92, 0xfa}, str("t")}),
                    {0x92, 0xf9, 0x01},
                    {0x94, 0xf8, 0x01, 0x08, 0x01},
                    concat({{0x96, 0xf7, 0x04, 0x05, 0x00}, str("x"), {0x91, 0x01}})}));
}

TEST(FramePatchBatch, MixedHeadersGoKeyedAndAnEmptyListIsAnEmptyArray) {
  const std::vector<FramePatch> mixed{patch_with({}, 1), patch_with({}, 2)};
  const Bytes keyed = encode_frame_patch_batch(mixed);
  ASSERT_GE(keyed.size(), 2u);
  EXPECT_EQ(keyed[0], 0x92);
  EXPECT_EQ(keyed[1], 0x87);
  EXPECT_EQ(encode_frame_patch_batch({}), Bytes{0x90});
}

}  // namespace
}  // namespace plax::terminal
