#include <gtest/gtest.h>

#include <string>

#include "process/terminal/direct/sgr_token.hpp"
#include "process/terminal/grid/row_span_writes.hpp"

namespace plax::terminal {
namespace {

SgrToken tok(std::string_view text) {
  const std::string bytes = "\x1b[" + std::string(text);
  return tokenize_sgr(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
}

CellStyle apply_all(std::initializer_list<std::string_view> seqs, ParseStatistics* out = nullptr) {
  CellStyle pen;
  ParseStatistics stats;
  for (std::string_view s : seqs) apply_sgr_token(tok(s), pen, stats);
  if (out != nullptr) *out = stats;
  return pen;
}

TEST(SgrTokenTest, RecognisesTheDirectForms) {
  struct Case {
    std::string_view text;
    SgrToken::Kind kind;
  };
  using K = SgrToken::Kind;
  const Case cases[] = {
      {"m", K::SgrReset},
      {"0m", K::SgrOne},
      {"53m", K::SgrOne},
      {"999m", K::SgrOne},
      {"1000m", K::Unsupported},
      {"39;49m", K::SgrDefaultColours},
      {"49;39m", K::SgrDefaultColours},
      {"39;1m", K::SgrList},
      {"1;31;4;7;9;22;23;24m", K::SgrList},
      {"1;31;4;7;9;22;23;24;25m", K::Unsupported},
      {"1;31;6m", K::Unsupported},
      {"1;;3m", K::Unsupported},
      {"38;5;255m", K::SgrIndexedColour},
      {"38;5;256m", K::Unsupported},
      {"48;5;300m", K::Unsupported},
      {"38;2;1;2;3m", K::Unsupported},
      {"4:3m", K::Unsupported},
      {"1;31", K::Unsupported},
      {"?1m", K::Unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(tok(c.text).kind, c.kind);
  }
  const SgrToken t = tok("38;5;200mrest");
  EXPECT_EQ(t.index, 200);
  EXPECT_TRUE(t.foreground);
  EXPECT_EQ(t.next, 11U);
}

TEST(SgrTokenTest, DirectParameterSet) {
  for (std::uint16_t n :
       {0, 1, 2, 3, 4, 5, 7, 8, 9, 22, 29, 30, 37, 39, 40, 47, 49, 90, 97, 100, 107}) {
    EXPECT_TRUE(is_direct_sgr_param(n)) << n;
  }
  for (std::uint16_t n : {6, 21, 26, 38, 48, 53, 58, 59, 98, 108}) {
    EXPECT_FALSE(is_direct_sgr_param(n)) << n;
  }
}

TEST(SgrApplyTest, BoldAndDimExcludeEachOther) {
  const CellStyle pen = apply_all({"1m", "2m", "1m"});
  EXPECT_TRUE(pen.bold);
  EXPECT_FALSE(pen.dim);
  EXPECT_TRUE(apply_all({"1m", "22m"}).is_default());
}

TEST(SgrApplyTest, ColoursBasicBrightIndexedAndReset) {
  CellStyle pen = apply_all({"31m", "102m"});
  EXPECT_EQ(pen.fg_color, TerminalColor::indexed(1));
  EXPECT_EQ(pen.bg_color, TerminalColor::indexed(10));
  pen = apply_all({"38;5;200m", "48;5;17m"});
  EXPECT_EQ(pen.fg_color, TerminalColor::indexed(200));
  EXPECT_EQ(pen.bg_color, TerminalColor::indexed(17));
  pen = apply_all({"1;31;44m", "39;49m"});
  EXPECT_TRUE(pen.bold);
  EXPECT_TRUE(pen.fg_color.is_default());
  EXPECT_TRUE(pen.bg_color.is_default());
  EXPECT_TRUE(apply_all({"1;4;7;31m", "m"}).is_default());
}

TEST(SgrApplyTest, CountsSequencesCodesAndRedundancy) {
  ParseStatistics s;
  apply_all({"53m", "1m", "1m", "m", "38;5;3m", "39;49m", "1;31m"}, &s);
  EXPECT_EQ(s[FeedCounter::csi_sequences], 7U);
  EXPECT_EQ(s[FeedCounter::sgr_sequences], 7U);
  EXPECT_EQ(s[FeedCounter::single_param_sgr], 3U);
  EXPECT_EQ(s[FeedCounter::csi_parameters], 1U + 1 + 1 + 0 + 3 + 2 + 2);
  EXPECT_EQ(s[FeedCounter::sgr_resets], 1U);
  EXPECT_EQ(s[FeedCounter::redundant_sgr], 2U);  // 53 (unknown) and the second 1
  EXPECT_EQ(s[FeedCounter::palette_colour_codes], 2U);
  EXPECT_EQ(s[FeedCounter::default_colour_codes], 2U);
  EXPECT_EQ(s[FeedCounter::attribute_codes], 3U);
}

TEST(SgrApplyTest, ApplySgrParamReportsUnchangedPen) {
  CellStyle pen;
  pen.dim = true;
  SgrTallies t;
  EXPECT_FALSE(apply_sgr_param(pen, t, 1));
  EXPECT_TRUE(pen.bold);
  EXPECT_FALSE(pen.dim);
  EXPECT_TRUE(apply_sgr_param(pen, t, 1));
  EXPECT_TRUE(apply_sgr_param(pen, t, 39));
  EXPECT_FALSE(apply_sgr_param(pen, t, 0));
  EXPECT_TRUE(apply_sgr_param(pen, t, 0));
  EXPECT_EQ(t.resets, 2U);
  EXPECT_EQ(t.attribute_changes, 2U);
  EXPECT_EQ(t.default_colour_settings, 1U);
}

}  // namespace
}  // namespace plax::terminal
