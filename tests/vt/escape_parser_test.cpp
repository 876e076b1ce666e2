#include "vt/escape_parser.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace plax::vt {
namespace {

// Records callbacks as one text line each. Printed characters are merged into one "T:" entry
// so that traces do not depend on how the input was split into runs.
class TracePerformer final : public EscapePerformer {
 public:
  void print(char32_t cp) override {
    if (cp >= 0x20 && cp < 0x7F) {
      text_ += static_cast<char>(cp);
    } else {
      text_ += fmt::format("{{{:X}}}", static_cast<std::uint32_t>(cp));
    }
  }
  void print_ascii(std::string_view run) override {
    for (char c : run) ASSERT_TRUE(c >= 0x20 && c <= 0x7E);
    text_ += run;
  }
  void execute(std::uint8_t byte) override { add(fmt::format("X:{:02x}", byte)); }
  void csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> inter, bool overflow,
                    std::uint8_t final_byte) override {
    EXPECT_LE(params.values().size(), kMaxCsiValues);
    EXPECT_LE(inter.size(), kMaxIntermediates);
    add(fmt::format("C[{}]{}{}{}", bytes(inter), groups(params), static_cast<char>(final_byte),
                    overflow ? "!" : ""));
  }
  void esc_dispatch(std::span<const std::uint8_t> inter, bool overflow,
                    std::uint8_t final_byte) override {
    add(fmt::format("E[{}]{}{}", bytes(inter), static_cast<char>(final_byte), overflow ? "!" : ""));
  }
  void osc_dispatch(const OscParams& params, bool bell) override {
    EXPECT_GE(params.size(), 1u);
    EXPECT_LE(params.size(), kMaxOscParams);
    std::string joined;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (i > 0) joined += '|';
      joined += params[i];
    }
    add(fmt::format("O[{}]{}", joined, bell ? "bel" : "st"));
  }
  void osc_discarded(std::size_t stored, bool bell) override {
    add(fmt::format("Odiscard({},{})", stored, bell ? "bel" : "st"));
  }
  void hook(const CsiParams& params, std::span<const std::uint8_t> inter, bool overflow,
            std::uint8_t final_byte) override {
    add(fmt::format("H[{}]{}{}{}", bytes(inter), groups(params), static_cast<char>(final_byte),
                    overflow ? "!" : ""));
  }
  void put(std::uint8_t) override { ++puts_; }
  void unhook() override { add(fmt::format("Unhook({})", puts_)), puts_ = 0; }

  std::vector<std::string> finish() {
    flush();
    return trace_;
  }

 private:
  static std::string bytes(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }
  static std::string groups(const CsiParams& params) {
    std::string out;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (i > 0) out += ';';
      auto group = params[i];
      for (std::size_t j = 0; j < group.size(); ++j) {
        if (j > 0) out += ':';
        out += std::to_string(group[j]);
      }
    }
    return out;
  }
  void flush() {
    if (!text_.empty()) trace_.push_back("T:" + text_);
    text_.clear();
  }
  void add(std::string entry) {
    flush();
    trace_.push_back(std::move(entry));
  }

  std::string text_;
  std::size_t puts_ = 0;
  std::vector<std::string> trace_;
};

std::vector<std::string> run_whole(std::string_view input) {
  EscapeParser parser;
  TracePerformer performer;
  parser.advance(performer, input);
  return performer.finish();
}

struct Fixture {
  const char* name;
  std::string input;
  std::vector<std::string> expected;
  bool ends_in_ground = true;
};

std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

std::vector<Fixture> fixtures() {
  std::string many_values = "\x1b[" + repeat("1;", 32) + "9m";
  std::string kept_values = repeat("1;", 31) + "1";
  std::string many_osc = "\x1b]" + repeat("p;", 20) + "end\x07";
  std::string osc_fields = repeat("p|", 15) + "pppppend";
  return {
      {"plain text", "abc", {"T:abc"}},
      {"csi params", "\x1b[1;22m", {"C[]1;22m"}},
      {"csi no params", "\x1b[m", {"C[]m"}},
      {"csi empty params", "\x1b[;m", {"C[]0;0m"}},
      {"csi sub-params grouped", "\x1b[1;38:2:10:20:30;4m", {"C[]1;38:2:10:20:30;4m"}},
      {"csi leading sub-param", "\x1b[:5m", {"C[]0:5m"}},
      {"csi value saturates", "\x1b[99999999A", {"C[]65535A"}},
      {"csi private marker", "\x1b[?25h", {"C[?]25h"}},
      {"csi marker and intermediate", "\x1b[?1$p", {"C[?$]1p"}},
      {"csi intermediate only", "\x1b[2 q", {"C[ ]2q"}},
      {"csi third intermediate dropped", "\x1b[?1 $p", {"C[? ]1p!"}},
      {"csi 33 values keeps 32", many_values, {"C[]" + kept_values + "m!"}},
      {"csi marker after params is ignored", "\x1b[1?2hx", {"T:x"}},
      {"csi param after intermediate is ignored", "\x1b[ 1qx", {"T:x"}},
      {"c0 inside csi executes", "\x1b[1\n2m", {"X:0a", "C[]12m"}},
      {"can abandons csi", "\x1b[1\x18m", {"X:18", "T:m"}},
      {"esc restarts csi", "\x1b[1\x1b[2m", {"C[]2m"}},
      {"esc dispatch",
       "\x1b"
       "7\x1b(0\x1b#8",
       {"E[]7", "E[(]0", "E[#]8"}},
      {"esc three intermediates", "\x1b()*B", {"E[()]B!"}},
      {"esc then high byte abandons", "\x1b\xc3x", {"T:x"}},
      {"osc bell", "\x1b]0;title\x07", {"O[0|title]bel"}},
      {"osc st", "\x1b]8;;http://x/\x1b\\", {"O[8||http://x/]st", "E[]\\"}},
      {"osc empty", "\x1b]\x07", {"O[]bel"}},
      {"osc 16 params", many_osc, {"O[" + osc_fields + "]bel"}},
      {"osc controls ignored", "\x1b]2;a\nb\x07", {"O[2|ab]bel"}},
      {"osc utf8 text", "\x1b]2;\xc3\xa9\x07", {"O[2|\xc3\xa9]bel"}},
      {"can ends osc", "\x1b]2;ab\x18z", {"O[2|ab]st", "X:18", "T:z"}},
      {"utf8 two three four bytes",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       {"T:{E9}{20AC}{1F600}"}},
      {"utf8 lone lead",
       "\xff"
       "a",
       {"T:{FFFD}a"}},
      {"utf8 cut by ascii", "\xc3(", {"T:{FFFD}("}},
      {"utf8 cut by esc", "\xe2\x82\x1b[m", {"T:{FFFD}", "C[]m"}},
      {"utf8 overlong", "\xc0\xaf", {"T:{FFFD}{FFFD}"}},
      {"utf8 surrogate", "\xed\xa0\xbf", {"T:{FFFD}{FFFD}{FFFD}"}},
      {"utf8 above max", "\xf4\xa0\xa0\xa0", {"T:{FFFD}{FFFD}{FFFD}{FFFD}"}},
      {"c1 raw executes",
       "a\x9b"
       "b",
       {"T:a", "X:9b", "T:b"}},
      {"c1 encoded executes", "\xc2\x85", {"X:85"}},
      {"del prints", "\x7f", {"T:{7F}"}},
      {"dcs consumed", "\x1bP1$rpayload\x1b\\x", {"H[$]1r", "Unhook(7)", "E[]\\", "T:x"}},
      {"apc consumed", "\x1b_Gabc;\x07\x1b\\x", {"E[]\\", "T:x"}},
      {"sos and pm consumed", "\x1bXs\x1b\\\x1b^p\x1b\\", {"E[]\\", "E[]\\"}},
      {"partial csi held", "\x1b[1;2", {}, false},
      {"partial utf8 held", "\xe2\x82", {}, false},
  };
}

TEST(EscapeParser, FixturesGiveExpectedTrace) {
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.name);
    EscapeParser parser;
    TracePerformer performer;
    parser.advance(performer, f.input);
    EXPECT_EQ(performer.finish(), f.expected);
    EXPECT_EQ(parser.in_ground(), f.ends_in_ground);
  }
}

TEST(EscapeParser, SplitAtEveryOffsetGivesSameTrace) {
  std::string all;
  for (const auto& f : fixtures()) {
    if (f.ends_in_ground) all += f.input;
  }
  const auto whole = run_whole(all);
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    EscapeParser parser;
    TracePerformer performer;
    parser.advance(performer, std::string_view(all).substr(0, cut));
    parser.advance(performer, std::string_view(all).substr(cut));
    ASSERT_EQ(performer.finish(), whole) << "cut at " << cut;
  }
  EscapeParser parser;
  TracePerformer performer;
  for (char c : all) parser.advance(performer, std::string_view(&c, 1));
  EXPECT_EQ(performer.finish(), whole);
}

TEST(EscapeParser, PartialSequencesCompleteInNextChunk) {
  EscapeParser parser;
  TracePerformer performer;
  parser.advance(performer, std::string_view("ab\x1b[3"));
  EXPECT_FALSE(parser.in_ground());
  EXPECT_EQ(parser.state(), EscapeState::csi_param);
  parser.advance(performer, std::string_view("1mc\xe2\x82"));
  EXPECT_EQ(parser.pending_utf8_bytes(), 2u);
  parser.advance(performer, std::string_view("\xac"));
  EXPECT_TRUE(parser.in_ground());
  EXPECT_EQ(performer.finish(), (std::vector<std::string>{"T:ab", "C[]31m", "T:c{20AC}"}));
}

TEST(EscapeParser, ClipboardPayloadAtTheCapIsDispatched) {
  const std::string payload(kMaxClipboardBase64Bytes, 'A');
  const std::string input = "\x1b]52;c;" + payload + "\x07";
  EscapeParser parser;
  struct Sink final : EscapePerformer {
    void print(char32_t) override {}
    void execute(std::uint8_t) override {}
    void csi_dispatch(const CsiParams&, std::span<const std::uint8_t>, bool,
                      std::uint8_t) override {}
    void esc_dispatch(std::span<const std::uint8_t>, bool, std::uint8_t) override {}
    void osc_dispatch(const OscParams& params, bool) override {
      ASSERT_EQ(params.size(), 3u);
      payload_size = params[2].size();
    }
    std::size_t payload_size = 0;
  } sink;
  parser.advance(sink, input);
  EXPECT_EQ(sink.payload_size, kMaxClipboardBase64Bytes);
  EXPECT_LE(parser.osc_capacity(), kMaxOscBytes);
  // The buffer of a large OSC is not kept once it is dispatched.
  EXPECT_LE(parser.osc_capacity(), kOscRetainedCapacity);
}

TEST(EscapeParser, OverlongOscIsDiscardedWithoutGrowth) {
  EscapeParser parser;
  TracePerformer performer;
  parser.advance(performer, std::string_view("\x1b]52;c;"));
  const std::string block(1 << 16, 'A');
  for (std::size_t sent = 0; sent < kMaxOscBytes + 2 * block.size(); sent += block.size()) {
    parser.advance(performer, block);
    ASSERT_LE(parser.osc_capacity(), kMaxOscBytes);
  }
  parser.advance(performer, std::string_view("\x1b\\ok"));
  EXPECT_EQ(
      performer.finish(),
      (std::vector<std::string>{fmt::format("Odiscard({},st)", kMaxOscBytes), "E[]\\", "T:ok"}));
  EXPECT_EQ(parser.discarded_osc_count(), 1u);
  EXPECT_LE(parser.osc_capacity(), kOscRetainedCapacity);
}

TEST(EscapeParser, ResetDropsPartialState) {
  EscapeParser parser;
  TracePerformer performer;
  parser.advance(performer, std::string_view("\x1b]0;never"));
  parser.reset();
  EXPECT_TRUE(parser.in_ground());
  parser.advance(performer, std::string_view("x\x07"));
  EXPECT_EQ(performer.finish(), (std::vector<std::string>{"T:x", "X:07"}));
}

TEST(EscapeParser, PrintableAsciiRunStopsAtFirstOtherByte) {
  const std::string_view text = "hello\x1b[m";
  EXPECT_EQ(printable_ascii_run(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
            5u);
  EXPECT_EQ(printable_ascii_run({}), 0u);
}

}  // namespace
}  // namespace plax::vt
