#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "process/attention/features/attention_features.hpp"
#include "process/attention/features/feature_keys.hpp"
#include "process/attention/features/murmur3.hpp"

namespace plax::attention {
namespace {

using Kind = AttentionFeatureErrorKind;

AttentionFeatureSpec spec(std::uint64_t visible_limit = 40, std::uint64_t scrollback_limit = 20,
                          std::uint32_t dimension = 1U << 16, std::uint8_t min_ngram = 1,
                          std::uint8_t max_ngram = 3) {
  return {nullptr, visible_limit, scrollback_limit, dimension, min_ngram, max_ngram};
}

AttentionObservation screen(std::vector<std::string> rows) {
  AttentionObservation o;
  o.terminal = {80, 24, false};
  for (auto& text : rows) o.visible_rows.push_back({std::move(text), false});
  return o;
}

std::vector<AttentionRow> rows_of(std::size_t n, const std::string& text) {
  return std::vector<AttentionRow>(n, AttentionRow{text, false});
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::vector<std::string> keys_of(const AttentionObservation& o, const AttentionFeatureSpec& s) {
  auto set = collect_feature_keys(o, s);
  EXPECT_TRUE(set.has_value());
  if (!set) return {};
  std::vector<std::string> keys;
  for (std::string_view k : set->keys()) keys.emplace_back(k);
  return keys;
}

std::size_t count_group(const std::vector<std::string>& keys, std::uint8_t group) {
  std::size_t n = 0;
  for (const auto& k : keys) n += static_cast<std::uint8_t>(k[5]) == group;
  return n;
}

bool has_key(const std::vector<std::string>& keys, const std::string& key) {
  return std::ranges::find(keys, key) != keys.end();
}

TEST(Murmur3, MatchesTheReferenceVectors) {
  EXPECT_EQ(murmur3_32("", 0), 0u);
  EXPECT_EQ(murmur3_32("", 1), 0x514E28B7u);
  EXPECT_EQ(murmur3_32("test", 0), 0xba6bd213u);
  EXPECT_EQ(murmur3_32("Hello, world!", 0), 0xc0363e43u);
  EXPECT_EQ(murmur3_32("The quick brown fox jumps over the lazy dog", 0), 0x2e4ff723u);
}

struct FailureCase {
  const char* name;
  AttentionObservation observation;
  AttentionFeatureSpec spec;
  Kind kind;
};

TEST(AttentionFeatures, EachBudgetFailsWithItsCode) {
  std::vector<FailureCase> cases;
  {
    // The version is looked at before anything else.
    AttentionObservation o = screen({});
    o.schema_version = 2;
    o.terminal = {0, 0, false};
    o.visible_rows = rows_of(600, "x");
    cases.push_back({"schema version 2", o, spec(), Kind::schema_version_unsupported});
  }
  {
    AttentionObservation o = screen({});
    o.visible_rows = rows_of(513, "x");
    cases.push_back({"513 visible rows", o, spec(), Kind::too_many_visible_rows});
  }
  {
    AttentionObservation o = screen({"x"});
    o.scrollback_rows = rows_of(401, "x");
    cases.push_back({"401 scroll-back rows", o, spec(), Kind::too_many_scrollback_rows});
  }
  cases.push_back(
      {"32769 characters", screen({repeat("\xc3\xa9", 32'769)}), spec(), Kind::row_too_long});
  // 16385 four-byte characters: few enough characters, too many bytes.
  cases.push_back(
      {"65540 bytes", screen({repeat("\xf0\x9f\x98\x80", 16'385)}), spec(), Kind::row_too_large});
  {
    // A row that is not kept still counts against the byte limit.
    AttentionObservation o = screen({repeat("\xf0\x9f\x98\x80", 16'385)});
    for (auto& r : rows_of(100, "kept")) o.visible_rows.push_back(r);
    cases.push_back({"dropped row too large", o, spec(40), Kind::row_too_large});
  }
  {
    AttentionObservation o = screen({});
    o.visible_rows = rows_of(300, repeat("x", 30'000));
    cases.push_back({"character total", o, spec(), Kind::input_budget_exceeded});
  }
  {
    // Each list is within its own total; together with their bytes they are not.
    AttentionObservation o = screen({});
    o.visible_rows = rows_of(128, repeat("x", 32'768));
    o.scrollback_rows = rows_of(1, "y");
    cases.push_back({"input budget", o, spec(), Kind::input_budget_exceeded});
  }
  {
    AttentionObservation o = screen({"x"});
    o.terminal.cols = 0;
    cases.push_back({"zero columns", o, spec(), Kind::terminal_size_empty});
  }
  {
    AttentionObservation o = screen({"x"});
    o.cursor = AttentionCursor{24, 0, true};
    cases.push_back({"cursor row at rows", o, spec(), Kind::cursor_out_of_bounds});
  }
  {
    AttentionObservation o = screen({"x"});
    o.cursor = AttentionCursor{0, 80, true};
    cases.push_back({"cursor column at cols", o, spec(), Kind::cursor_out_of_bounds});
  }
  {
    AttentionObservation o = screen({"x"});
    o.foreground_executable = repeat("e", 8'193);
    cases.push_back({"executable 8193 characters", o, spec(), Kind::executable_too_long});
  }
  {
    AttentionObservation o = screen({"x"});
    o.foreground_executable = repeat("\xf0\x9f\x98\x80", 4'097);
    cases.push_back({"executable 16388 bytes", o, spec(), Kind::executable_too_large});
  }
  {
    AttentionObservation o = screen({"x"});
    o.foreground_executable = "   ";
    cases.push_back({"executable of spaces", o, spec(), Kind::executable_blank});
  }
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = extract_attention_features(c.observation, c.spec);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().display();
  }
}

TEST(AttentionFeatures, LimitsThemselvesAreAccepted) {
  AttentionObservation o = screen({});
  o.visible_rows = rows_of(512, "x");
  o.visible_rows[0].text = repeat("\xc3\xa9", 32'768);
  o.scrollback_rows = rows_of(400, "y");
  o.foreground_executable = repeat("e", 8'192);
  o.cursor = AttentionCursor{23, 79, false};
  EXPECT_TRUE(extract_attention_features(o, spec()).has_value());
}

TEST(AttentionFeatures, ContextKeysDescribeSizeActivityCursorAndProgram) {
  AttentionObservation o = screen({"x"});
  o.terminal = {120, 40, true};
  o.activity = {500, 7'000, true};
  o.cursor = AttentionCursor{39, 30, true};
  o.foreground_executable = "Node.EXE  ";
  const auto keys = keys_of(o, spec());
  const std::vector<std::string> expected{
      feature_key(1, 1, std::string("\x0f\x00", 2)),
      feature_key(1, 2, std::string("\x05\x00", 2)),
      feature_key(1, 3, "\x01"),
      feature_key(2, 1, "\x01"),
      feature_key(2, 2, "\x03"),
      feature_key(2, 3, "\x02"),
      feature_key(3, 1, "\x02"),
      feature_key(3, 2, "\x04"),
      feature_key(3, 3, "\x02"),
      feature_key(4, 2, std::string("\x00node.exe", 9)),
  };
  ASSERT_GE(keys.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 10), expected);
  EXPECT_EQ(keys[0].substr(0, 5), std::string("\x00"
                                              "ATF\x01",
                                              5));

  // Without cursor, activity or program every context value is 0, and the program has its
  // own slot.
  const auto bare = keys_of(screen({"x"}), spec());
  for (std::uint8_t group : {2, 3}) {
    for (std::uint8_t slot : {1, 2, 3}) {
      EXPECT_TRUE(has_key(bare, feature_key(group, slot, std::string(1, '\0'))));
    }
  }
  EXPECT_TRUE(has_key(bare, feature_key(4, 1, {})));
}

TEST(AttentionFeatures, LongExecutableNamesKeepTheirEnds) {
  AttentionObservation o = screen({"x"});
  o.foreground_executable = repeat("a", 32) + "MIDDLE" + repeat("b", 32);
  const auto keys = keys_of(o, spec());
  EXPECT_TRUE(has_key(keys, feature_key(4, 2, "\x01" + repeat("a", 32) + repeat("b", 32))));
}

TEST(AttentionFeatures, RowsGiveShapeAndNgramKeysByDistance) {
  const auto keys = keys_of(screen({"Ab", "   ", "c"}), spec(40, 20, 1U << 16, 1, 2));
  // Bottom up: "c" at distance 0, the blank row at 1, "ab" at 2 (bucket 2).
  EXPECT_TRUE(has_key(keys, feature_key(18, 1, std::string("\x00\x00", 2))));
  EXPECT_TRUE(has_key(keys, feature_key(18, 1, std::string("\x01\x01", 2))));
  EXPECT_TRUE(has_key(keys, feature_key(18, 1, std::string("\x02\x00", 2))));
  EXPECT_TRUE(has_key(keys, feature_key(16, 2, "ab")));
  EXPECT_TRUE(has_key(keys, feature_key(17, 2,
                                        "\x02"
                                        "ab")));
  EXPECT_TRUE(has_key(keys, feature_key(17, 1, std::string("\x00", 1) + "c")));
  // Row features: 3 shapes, "c" 1+1, "ab" 3+3; the blank row gives no n-grams.
  EXPECT_EQ(count_group(keys, 16) + count_group(keys, 17) + count_group(keys, 18), 11u);
}

TEST(AttentionFeatures, LongRowsGiveNgramsOfTheirEndsOnly) {
  const std::string row = repeat("a", 128) + repeat("b", 44) + repeat("c", 128);
  const auto keys = keys_of(screen({row}), spec(40, 20, 1U << 16, 2, 2));
  EXPECT_TRUE(has_key(keys, feature_key(16, 2, "aa")));
  EXPECT_TRUE(has_key(keys, feature_key(16, 2, "cc")));
  EXPECT_FALSE(has_key(keys, feature_key(16, 2, "ac")));
  EXPECT_FALSE(has_key(keys, feature_key(16, 2, "ab")));
  EXPECT_FALSE(has_key(keys, feature_key(16, 2, "bb")));
}

TEST(AttentionFeatures, OnlyTheLastRowsUpToTheLimitGiveKeys) {
  AttentionObservation o = screen({});
  for (int i = 0; i < 100; ++i) o.visible_rows.push_back({"r" + std::to_string(i + 100), false});
  const auto keys = keys_of(o, spec(40, 20, 1U << 16, 4, 4));
  EXPECT_EQ(count_group(keys, 16), 40u);
  EXPECT_TRUE(has_key(keys, feature_key(16, 4, "r160")));
  EXPECT_FALSE(has_key(keys, feature_key(16, 4, "r159")));
}

TEST(AttentionFeatures, AsciiCaseFoldsButOtherLettersDoNot) {
  auto vector_of = [](std::string row) {
    auto v = extract_attention_features(screen({std::move(row)}), spec());
    EXPECT_TRUE(v.has_value());
    return v ? v->entries : std::vector<AttentionFeature>{};
  };
  EXPECT_EQ(vector_of("Hello World   "), vector_of("hello world"));
  EXPECT_NE(vector_of("\xc3\x89t\xc3\xa9"), vector_of("\xc3\xa9t\xc3\xa9"));

  AttentionObservation upper = screen({"x"});
  upper.foreground_executable = "Node.EXE  ";
  AttentionObservation lower = screen({"x"});
  lower.foreground_executable = "node.exe";
  EXPECT_EQ(extract_attention_features(upper, spec())->entries,
            extract_attention_features(lower, spec())->entries);
}

TEST(AttentionFeatures, RepeatedKeysCountOnce) {
  // Distances 2 and 3 share a bucket, so a second "same" row adds no key and no weight.
  const auto twice = extract_attention_features(screen({"same", "same", "z", "w"}), spec());
  const auto once = extract_attention_features(screen({"same", "z", "w"}), spec());
  ASSERT_TRUE(twice && once);
  EXPECT_EQ(twice->entries, once->entries);
}

TEST(AttentionFeatures, VectorIsSortedNonzeroAndOfUnitLength) {
  AttentionObservation o = screen({"$ cargo build", "   Compiling plax v0.1.0", "Continue? [y/N]"});
  o.scrollback_rows = rows_of(3, "older output");
  o.cursor = AttentionCursor{2, 16, true};
  for (std::uint32_t dimension : {1U << 4, 1U << 10, 1U << 18}) {
    SCOPED_TRACE(dimension);
    auto v = extract_attention_features(o, spec(40, 20, dimension, 1, 4));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->dimension, dimension);
    double squares = 0;
    for (std::size_t i = 0; i < v->entries.size(); ++i) {
      EXPECT_NE(v->entries[i].value, 0.0);
      EXPECT_LT(v->entries[i].index, dimension);
      if (i > 0) {
        EXPECT_LT(v->entries[i - 1].index, v->entries[i].index);
      }
      squares += v->entries[i].value * v->entries[i].value;
    }
    EXPECT_NEAR(squares, 1.0, 1e-12);
  }
}

// The signed buckets computed the plain way, for comparison with both counting strategies.
std::map<std::uint32_t, double> reference_vector(const AttentionObservation& o,
                                                 const AttentionFeatureSpec& s) {
  std::map<std::uint32_t, long long> counts;
  const auto set = collect_feature_keys(o, s);
  for (std::string_view key : set->keys()) {
    const std::uint32_t h = murmur3_32(key);
    counts[h % s.dimension] += (h >> 31) != 0 ? -1 : 1;
  }
  double squares = 0;
  for (auto [i, c] : counts) squares += static_cast<double>(c * c);
  std::map<std::uint32_t, double> out;
  for (auto [i, c] : counts) {
    if (c != 0) out[i] = static_cast<double>(c) / std::sqrt(squares);
  }
  return out;
}

TEST(AttentionFeatures, DenseAndSparseCountingAgreeWithThePlainComputation) {
  AttentionObservation o = screen({});
  for (int i = 0; i < 60; ++i)
    o.visible_rows.push_back({"line " + std::to_string(i * 7919), false});
  for (std::uint32_t dimension : {1U << 6, 1U << 20}) {  // dense, then sparse
    SCOPED_TRACE(dimension);
    const AttentionFeatureSpec s = spec(60, 0, dimension, 1, 6);
    ASSERT_GE(collect_feature_keys(o, s)->size(), 2'048u);
    auto v = extract_attention_features(o, s);
    ASSERT_TRUE(v.has_value());
    const auto expected = reference_vector(o, s);
    ASSERT_EQ(v->entries.size(), expected.size());
    for (const AttentionFeature& f : v->entries) EXPECT_DOUBLE_EQ(f.value, expected.at(f.index));
  }
}

TEST(AttentionFeatures, AFullKeySetEndsTheRowsAndSkipsTheScrollback) {
  AttentionObservation o = screen({});
  for (int i = 0; i < 512; ++i) {
    std::string row;
    for (int j = 0; j < 40; ++j) row += std::to_string(i * 40 + j) + ",";
    o.visible_rows.push_back({row, false});
  }
  o.scrollback_rows = rows_of(5, "scrolled");
  const AttentionFeatureSpec s = spec(512, 400, 1U << 12, 1, 6);
  const auto keys = keys_of(o, s);
  EXPECT_EQ(keys.size(), kMaxFeatureKeys);
  EXPECT_EQ(count_group(keys, 32) + count_group(keys, 33) + count_group(keys, 34), 0u);
  EXPECT_TRUE(extract_attention_features(o, s).has_value());
}

TEST(AttentionFeatures, CountersThatCancelOutGiveNoFeatures) {
  // With one bucket every key lands together; find a screen whose signs sum to zero (its key
  // count must be even: ten context keys, two row shapes and two keys per distinct digit).
  const AttentionFeatureSpec one_bucket = spec(40, 20, 1, 1, 1);
  for (int i = 0; i < 10'000; ++i) {
    const AttentionObservation o = screen({std::to_string(i), ""});
    long long sum = 0;
    const auto set = collect_feature_keys(o, one_bucket);
    for (std::string_view key : set->keys()) {
      sum += (murmur3_32(key) >> 31) != 0 ? -1 : 1;
    }
    if (sum != 0) continue;
    auto result = extract_attention_features(o, one_bucket);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), 19);
    return;
  }
  FAIL() << "no cancelling screen found";
}

TEST(AttentionFeatures, EmptyNgramRangeLeavesOnlyRowShapes) {
  const auto keys = keys_of(screen({"abc", "def"}), spec(40, 20, 1U << 16, 3, 2));
  EXPECT_EQ(count_group(keys, 16) + count_group(keys, 17), 0u);
  EXPECT_EQ(count_group(keys, 18), 2u);
}

}  // namespace
}  // namespace plax::attention
