#include "process/terminal_patch_stream/record_encodings.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace plax::terminal {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// A MessagePack fixstr of ASCII text.
Bytes str(std::string_view s) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(0xa0 | s.size()));
  for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    for (std::uint8_t b : p) out.push_back(b);
  }
  return out;
}

template <class Record>
Bytes msgpack(const Record& record) {
  auto encoded = encode_keyed_msgpack(record);
  EXPECT_TRUE(encoded.has_value());
  return encoded.value_or(Bytes{});
}

LineRun run(std::string text, std::uint16_t width, CellStyle style = {},
            std::optional<std::string> link = std::nullopt) {
  return LineRun{std::move(text), std::move(link), style, width};
}

SharedRenderedRow shared(std::vector<LineRun> runs) {
  return std::make_shared<const RenderedRow>(RenderedRow{std::move(runs), false});
}

// The bytes that follow the first occurrence of `key` (as a fixstr) in `encoded`.
Bytes value_after_key(const Bytes& encoded, std::string_view key, std::size_t length) {
  const Bytes k = str(key);
  auto it = std::search(encoded.begin(), encoded.end(), k.begin(), k.end());
  if (it == encoded.end()) return {};
  it += static_cast<std::ptrdiff_t>(k.size());
  return Bytes(it, it + static_cast<std::ptrdiff_t>(length));
}

TEST(RecordEncodings, PlainRunIsTextAndWidthOnly) {
  const LineRun plain = run("ab", 2);
  EXPECT_EQ(msgpack(plain), bytes({0x82, 0xa4, 0x74, 0x65, 0x78, 0x74, 0xa2, 0x61, 0x62, 0xa5, 0x77,
                                   0x69, 0x64, 0x74, 0x68, 0x02}));
  EXPECT_EQ(to_compact_json(plain), R"({"text":"ab","width":2})");
}

TEST(RecordEncodings, StreamStylesWriteOnlyWhatDiffersFromPlain) {
  CellStyle underline;
  underline.underline = true;
  EXPECT_EQ(to_compact_json(run("x", 1, underline)),
            R"({"text":"x","width":1,"style":{"underline":true}})");

  CellStyle bold_on_indexed;
  bold_on_indexed.bold = true;
  bold_on_indexed.bg_color = TerminalColor::indexed(4);
  EXPECT_EQ(to_compact_json(run("x", 1, bold_on_indexed, "https://a.example/")),
            R"({"text":"x","width":1,"style":{"bgColor":{"kind":"indexed","index":4},)"
            R"("bold":true},"linkUri":"https://a.example/"})");
  const Bytes encoded = msgpack(run("x", 1, bold_on_indexed, "u"));
  EXPECT_EQ(encoded.front(), 0x84);
}

TEST(RecordEncodings, RgbColourUsesTheSmallestIntegers) {
  EXPECT_EQ(msgpack(TerminalColor::rgb(255, 0, 16)),
            concat({bytes({0x84}), str("kind"), str("rgb"), str("red"), bytes({0xcc, 0xff}),
                    str("green"), bytes({0x00}), str("blue"), bytes({0x10})}));
  EXPECT_EQ(msgpack(TerminalColor{}), concat({bytes({0x81}), str("kind"), str("default")}));
}

TEST(RecordEncodings, SignedTerminalIdsTakeTheSmallestForm) {
  struct Case {
    std::int64_t id;
    Bytes expected;
  };
  for (const Case& c : {Case{-1, bytes({0xff})}, Case{200, bytes({0xcc, 0xc8})},
                        Case{70000, bytes({0xce, 0x00, 0x01, 0x11, 0x70})},
                        Case{-200, bytes({0xd1, 0xff, 0x38})}}) {
    TerminalStatusChanged notice{"a", c.id, 1, std::nullopt, std::string(kStatusSnapshotRequired)};
    EXPECT_EQ(value_after_key(msgpack(notice), "terminalId", c.expected.size()), c.expected)
        << c.id;
  }
}

TEST(RecordEncodings, AbsentValuesAreNullNeverOmitted) {
  const FrameOp no_title = frame_op::SetTitle{};
  EXPECT_EQ(msgpack(no_title),
            concat({bytes({0x82}), str("type"), str("setTitle"), str("title"), bytes({0xc0})}));
  EXPECT_EQ(to_compact_json(no_title), R"({"type":"setTitle","title":null})");
  EXPECT_EQ(to_compact_json(FrameOp{frame_op::SetHistoryAnchor{}}),
            R"({"type":"setHistoryAnchor","history_anchor_line_id":null})");
  EXPECT_EQ(to_compact_json(FrameOp{frame_op::SetBufferKind{TerminalBufferKind::alt}}),
            R"({"type":"setBufferKind","buffer_kind":"alt"})");

  TerminalHistoryDelta delta;
  delta.attach_id = "v";
  delta.terminal_id = "7";
  EXPECT_EQ(
      to_compact_json(delta),
      R"({"attachId":"v","terminalId":"7","runEpoch":0,"historyGeneration":0,)"
      R"("fromScreenSeq":0,"toScreenSeq":0,"historyAnchorLineId":null,"startLineId":null,)"
      R"("endLineId":null,"hasMoreAbove":false,"reset":false,"linesOmitted":false,"lines":[]})");
  EXPECT_EQ(msgpack(delta).front(), 0x8d);

  TerminalHistoryChunk chunk;
  chunk.start_line_id = 4;
  const Bytes encoded = msgpack(chunk);
  EXPECT_EQ(encoded.front(), 0x87);
  EXPECT_EQ(value_after_key(encoded, "endLineId", 1), bytes({0xc0}));
}

TEST(RecordEncodings, JsonEscapesControlsButKeepsNonAscii) {
  const FrameOp title = frame_op::SetTitle{std::string("a\tb\"\\\x01 \xc3\xa9")};
  EXPECT_EQ(to_compact_json(title),
            "{\"type\":\"setTitle\",\"title\":\"a\\tb\\\"\\\\\\u0001 \xc3\xa9\"}");
}

TEST(RecordEncodings, FrameOpHeadersFollowTheirFieldCounts) {
  const SharedRenderedRow cells = shared({run("hi", 2)});
  struct Case {
    FrameOp op;
    std::uint8_t header;
  };
  const std::vector<Case> cases = {
      {frame_op::ReplaceRow{3, cells, true}, 0x84},
      {frame_op::ReplaceCells{3, 1, cells}, 0x84},
      {frame_op::InsertRows{0, 9, 2}, 0x84},
      {frame_op::DeleteRows{0, 9, 2}, 0x84},
      {frame_op::SetCursor{}, 0x82},
      {frame_op::SetModes{}, 0x82},
      {frame_op::SetTitle{"t"}, 0x82},
      {frame_op::SetBufferKind{}, 0x82},
      {frame_op::SetViewportState{}, 0x82},
      {frame_op::SetHistoryAnchor{5}, 0x82},
  };
  for (const Case& c : cases) {
    const Bytes encoded = msgpack(c.op);
    ASSERT_FALSE(encoded.empty());
    EXPECT_EQ(encoded.front(), c.header) << c.op.index();
    // The tag comes first.
    EXPECT_EQ(Bytes(encoded.begin() + 1, encoded.begin() + 6), str("type"));
  }
  EXPECT_EQ(to_compact_json(FrameOp{frame_op::InsertRows{1, 38, 2}}),
            R"({"type":"insertRows","row":1,"bottom_row":38,"count":2})");
  EXPECT_EQ(to_compact_json(FrameOp{frame_op::ReplaceCells{3, 1, cells}}),
            R"({"type":"replaceCells","row":3,"start_col":1,"cells":[{"text":"hi","width":2}]})");
}

TEST(RecordEncodings, ModesAndCursorWriteEveryKeyWithEnumerationTexts) {
  TerminalModes modes;
  modes.mouse_protocol_encoding = MouseEncoding::utf8;
  EXPECT_EQ(to_compact_json(FrameOp{frame_op::SetModes{modes}}),
            R"({"type":"setModes","modes":{"appKeypad":false,"appCursor":false,)"
            R"("alternateScroll":false,"bracketedPaste":false,"kittyKeyboardFlags":0,)"
            R"("modifyOtherKeys":0,"cursorVisible":true,"sendFocusMode":false,)"
            R"("synchronizedOutputMode":false,"mouseShiftCapture":false,)"
            R"("mouseProtocolMode":"none","mouseProtocolEncoding":"utf8"}})");
  const Bytes encoded = msgpack(FrameOp{frame_op::SetModes{modes}});
  EXPECT_EQ(value_after_key(encoded, "modes", 1), bytes({0x8c}));
  const Bytes cursor =
      msgpack(FrameOp{frame_op::SetCursor{CursorState{1, 2, false, CursorShape::bar}}});
  EXPECT_EQ(value_after_key(cursor, "cursor", 1), bytes({0x84}));
  EXPECT_EQ(
      to_compact_json(FrameOp{frame_op::SetCursor{CursorState{1, 2, false, CursorShape::bar}}}),
      R"({"type":"setCursor","cursor":{"row":1,"col":2,"visible":false,"shape":"bar"}})");
}

TerminalFrameSnapshot sample_snapshot() {
  TerminalFrameSnapshot s;
  s.terminal_id = 7;
  s.run_epoch = 2;
  s.history_generation = 1;
  s.screen_seq = 40;
  s.cols = 80;
  s.rows = 2;
  s.frame.rows = {FrameRow{shared({run("$ ", 2)}), false}, FrameRow{nullptr, true}};
  s.history_anchor_line_id = 12;
  return s;
}

TEST(RecordEncodings, SnapshotsCountTheirKeysWithAndWithoutTail) {
  TerminalFrameSnapshot s = sample_snapshot();
  EXPECT_EQ(msgpack(s).front(), 0x8d);
  EXPECT_EQ(msgpack(AttachTerminalResponse{TerminalAttachSnapshot{"v", s}})[0], 0x82);
  const Bytes attach = msgpack(AttachTerminalResponse{TerminalAttachSnapshot{"v", s}});
  EXPECT_EQ(value_after_key(attach, "payload", 1), bytes({0x8e}));

  TerminalHistoryChunk tail;
  tail.terminal_id = 7;
  tail.start_line_id = 11;
  tail.end_line_id = 11;
  tail.lines.push_back(TerminalRenderLine{11, false, shared({run("old", 3)})});
  s.history_tail = tail;
  EXPECT_EQ(msgpack(s).front(), 0x8e);
  const Bytes attach_with_tail = msgpack(AttachTerminalResponse{TerminalAttachSnapshot{"v", s}});
  EXPECT_EQ(value_after_key(attach_with_tail, "payload", 1), bytes({0x8f}));

  const std::string json = to_compact_json(s);
  EXPECT_TRUE(json.starts_with(R"({"terminalId":7,"runEpoch":2,"historyGeneration":1,)"
                               R"("screenSeq":40,"bufferKind":"main","cols":80,"rows":2,)"
                               R"("title":null,"frame":{"rows":[{"wrapped":false,"cells":)"
                               R"([{"text":"$ ","width":2}]},{"wrapped":true,"cells":[]}]},)"))
      << json;
  // Command-result runs write every style entry.
  EXPECT_TRUE(json.ends_with(
      R"("historyAnchorLineId":12,"historyTail":{"terminalId":7,"runEpoch":0,)"
      R"("historyGeneration":0,"startLineId":11,"endLineId":11,"hasMoreAbove":false,)"
      R"("lines":[{"lineId":11,"wrapped":false,"cells":[{"text":"old","width":3,"style":)"
      R"({"fgColor":{"kind":"default"},"bgColor":{"kind":"default"},"bold":false,"dim":false,)"
      R"("italic":false,"underline":false,"inverse":false,"strikethrough":false,)"
      R"("blink":false,"hidden":false}}]}]}})"))
      << json;
}

TEST(RecordEncodings, ResumeIsAdjacentlyTagged) {
  const AttachTerminalResponse resume = TerminalAttachResume{"v", -3, 1, 2, 41, std::nullopt};
  EXPECT_EQ(to_compact_json(resume),
            R"({"kind":"resume","payload":{"attachId":"v","terminalId":-3,"runEpoch":1,)"
            R"("historyGeneration":2,"nextScreenSeq":41,"historyAnchorLineId":null}})");
  EXPECT_EQ(value_after_key(msgpack(resume), "payload", 1), bytes({0x86}));
}

TEST(RecordEncodings, MeasuringMatchesWritingAndTheEnvelopeWrapsThePayload) {
  FramePatch patch{"viewer", "7", 1, 0, 4, 5, {}};
  patch.ops.emplace_back(frame_op::ReplaceRow{0, shared({run("é\n", 2)}), false});
  patch.ops.emplace_back(frame_op::SetTitle{"t\x1f"});
  EXPECT_EQ(compact_json_size(patch), to_compact_json(patch).size());
  EXPECT_EQ(msgpack(patch).front(), 0x87);

  const TerminalStatusChanged notice{std::nullopt, 7, 1, 5,
                                     std::string(kStatusSubscriptionSuspended)};
  const std::string receipt(32, 'a');
  const std::string envelope = receipt_envelope_json(receipt, notice);
  EXPECT_EQ(envelope, R"({"receipt":")" + receipt +
                          R"(","payload":{"attachId":null,"terminalId":7,"runEpoch":1,)"
                          R"("screenSeq":5,"status":"subscription_suspended"}})");
  EXPECT_EQ(receipt_envelope_json_size(receipt, notice), envelope.size());
}

TEST(RecordEncodings, ReceiptFrameIsMagicReceiptThenBatch) {
  const std::string receipt = "0123456789abcdef0123456789abcdef";
  const Bytes batch = bytes({0x96, 0x01});
  const Bytes frame = build_receipt_frame(receipt, batch);
  ASSERT_EQ(frame.size(), 38u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), bytes({0x53, 0x54, 0x52, 0x31}));
  EXPECT_EQ(std::string(frame.begin() + 4, frame.begin() + 36), receipt);
  EXPECT_EQ(Bytes(frame.begin() + 36, frame.end()), batch);
}

}  // namespace
}  // namespace plax::terminal
