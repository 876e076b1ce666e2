#include "process/attention/features/feature_keys.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/unicode_text.hpp"

namespace plax::attention {
namespace {

constexpr std::size_t kMaxVisibleRows = 512;
constexpr std::size_t kMaxScrollbackRows = 400;
constexpr std::size_t kMaxRowChars = 32'768;
constexpr std::size_t kMaxRowBytes = 65'536;
constexpr std::size_t kMaxTotalChars = 8'388'608;
constexpr std::size_t kMaxExecutableChars = 8'192;
constexpr std::size_t kMaxExecutableBytes = 16'384;
constexpr std::uint64_t kInputBudget = 8'388'608;
constexpr std::size_t kLongRowBytes = 256;
constexpr std::size_t kRowEdgeBytes = 128;
constexpr std::size_t kLongExecutableBytes = 64;
constexpr std::size_t kExecutableEdgeBytes = 32;
constexpr std::uint8_t kMaxNgram = 6;

constexpr std::array<char, 5> kKeyPrefix{'\x00', 'A', 'T', 'F', '\x01'};

using Error = AttentionFeatureError;
using Kind = AttentionFeatureErrorKind;

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error{kind}); }

std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

/// The input budget shared by every step; an addition that overflows fails as well.
class InputBudget {
 public:
  bool charge(std::uint64_t units) {
    if (units > kInputBudget - used_) return false;
    used_ += units;
    return true;
  }

 private:
  std::uint64_t used_ = 0;
};

struct PreparedRow {
  std::array<std::string, 2> segments;
  std::size_t segment_count = 1;
  bool blank = false;
  bool wrapped = false;
};

std::expected<void, Error> check_rows(const std::vector<AttentionRow>& rows, std::size_t max_rows,
                                      Kind too_many, std::size_t& chars_total) {
  if (rows.size() > max_rows) return fail(too_many);
  std::size_t total = 0;
  for (const AttentionRow& row : rows) {
    const std::size_t chars = scalar_count(row.text);
    if (chars > kMaxRowChars) return fail(Kind::row_too_long);
    total += chars;
    if (total > kMaxTotalChars) return fail(Kind::input_budget_exceeded);
  }
  chars_total = total;
  return {};
}

std::string fold_and_trim(std::string_view text) {
  std::string out = text::ascii_lower(text);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::expected<std::vector<PreparedRow>, Error> prepare_rows(const std::vector<AttentionRow>& rows,
                                                            std::uint64_t limit,
                                                            InputBudget& budget) {
  for (const AttentionRow& row : rows) {
    if (row.text.size() > kMaxRowBytes) return fail(Kind::row_too_large);
    if (!budget.charge(row.text.size())) return fail(Kind::input_budget_exceeded);
  }
  const std::size_t keep = static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(rows.size())));
  std::vector<PreparedRow> prepared;
  prepared.reserve(keep);
  for (std::size_t i = rows.size() - keep; i < rows.size(); ++i) {
    PreparedRow row;
    row.wrapped = rows[i].wrapped;
    std::string text = fold_and_trim(rows[i].text);
    row.blank = text.empty();
    if (text.size() >= kLongRowBytes) {
      row.segments[0] = text.substr(0, kRowEdgeBytes);
      row.segments[1] = text.substr(text.size() - kRowEdgeBytes);
      row.segment_count = 2;
    } else {
      row.segments[0] = std::move(text);
    }
    prepared.push_back(std::move(row));
  }
  return prepared;
}

std::uint8_t activity_bucket(std::optional<std::uint64_t> ms) {
  if (!ms) return 0;
  if (*ms < 1'000) return 1;
  if (*ms < 5'000) return 2;
  if (*ms < 30'000) return 3;
  return 4;
}

std::uint8_t quarter(std::uint16_t position, std::uint16_t extent) {
  const unsigned q = static_cast<unsigned>(position) * 4U / extent;
  return static_cast<std::uint8_t>(std::min(q, 3U) + 1U);
}

std::string le16(std::uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string byte(std::uint8_t value) { return std::string(1, static_cast<char>(value)); }

struct RowGroups {
  std::uint8_t ngram;
  std::uint8_t distance_ngram;
  std::uint8_t shape;
};

/// Adds the keys of the rows bottom up; false when the set filled up on the way.
bool add_row_features(FeatureSet& set, const std::vector<PreparedRow>& rows, RowGroups groups,
                      const AttentionFeatureSpec& spec) {
  std::array<char, kKeyPrefix.size() + 2 + 1 + kMaxNgram> buffer{};
  std::ranges::copy(kKeyPrefix, buffer.begin());
  std::uint64_t distance = 0;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it, ++distance) {
    const PreparedRow& row = *it;
    const auto bucket = static_cast<char>(std::bit_width(distance));
    const char shape = static_cast<char>((row.wrapped ? 2 : 0) + (row.blank ? 1 : 0));
    if (!set.insert(feature_key(groups.shape, 1, std::string{bucket, shape}))) return false;
    if (spec.max_ngram < spec.min_ngram) continue;
    for (std::size_t s = 0; s < row.segment_count; ++s) {
      const std::string& segment = row.segments[s];
      for (std::uint8_t n = spec.min_ngram; n <= spec.max_ngram; ++n) {
        if (segment.size() < n) break;
        for (std::size_t start = 0; start + n <= segment.size(); ++start) {
          const std::string_view gram(segment.data() + start, n);
          buffer[5] = static_cast<char>(groups.ngram);
          buffer[6] = static_cast<char>(n);
          std::ranges::copy(gram, buffer.begin() + 7);
          if (!set.insert(std::string_view(buffer.data(), 7 + n))) return false;
          buffer[5] = static_cast<char>(groups.distance_ngram);
          buffer[7] = bucket;
          std::ranges::copy(gram, buffer.begin() + 8);
          if (!set.insert(std::string_view(buffer.data(), 8 + n))) return false;
        }
      }
    }
  }
  return true;
}

[[noreturn]] void broken_spec(const char* what) {
  std::fprintf(stderr, "[Attention] feature spec invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

bool FeatureSet::insert(std::string_view key) {
  if (keys_.contains(key)) return true;
  if (order_.size() >= kMaxFeatureKeys) return false;
  order_.push_back(&*keys_.emplace(key).first);
  return true;
}

std::vector<std::string_view> FeatureSet::keys() const {
  std::vector<std::string_view> keys;
  keys.reserve(order_.size());
  for (const std::string* key : order_) keys.emplace_back(*key);
  return keys;
}

std::string feature_key(std::uint8_t group, std::uint8_t slot, std::string_view value) {
  std::string key(kKeyPrefix.data(), kKeyPrefix.size());
  key.push_back(static_cast<char>(group));
  key.push_back(static_cast<char>(slot));
  key.append(value);
  return key;
}

std::string normalize_executable_name(std::string_view name) { return fold_and_trim(name); }

std::expected<FeatureSet, AttentionFeatureError> collect_feature_keys(
    const AttentionObservation& observation, const AttentionFeatureSpec& spec) {
  if (spec.max_ngram >= spec.min_ngram && (spec.min_ngram < 1 || spec.max_ngram > kMaxNgram)) {
    broken_spec("n-gram sizes lie outside 1 to 6");
  }
  if (observation.schema_version != 1) return fail(Kind::schema_version_unsupported);

  InputBudget budget;
  std::size_t visible_chars = 0;
  std::size_t scrollback_chars = 0;
  if (auto ok = check_rows(observation.visible_rows, kMaxVisibleRows, Kind::too_many_visible_rows,
                           visible_chars);
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_rows(observation.scrollback_rows, kMaxScrollbackRows,
                           Kind::too_many_scrollback_rows, scrollback_chars);
      !ok) {
    return std::unexpected(ok.error());
  }
  const AttentionTerminal& terminal = observation.terminal;
  if (terminal.cols == 0 || terminal.rows == 0) return fail(Kind::terminal_size_empty);
  if (const auto& cursor = observation.cursor;
      cursor && (cursor->row >= terminal.rows || cursor->col >= terminal.cols)) {
    return fail(Kind::cursor_out_of_bounds);
  }
  std::size_t executable_chars = 0;
  if (observation.foreground_executable) {
    executable_chars = scalar_count(*observation.foreground_executable);
    if (executable_chars > kMaxExecutableChars) return fail(Kind::executable_too_long);
  }
  for (std::size_t chars : {visible_chars, scrollback_chars, executable_chars}) {
    if (!budget.charge(chars)) return fail(Kind::input_budget_exceeded);
  }

  auto visible = prepare_rows(observation.visible_rows, spec.visible_row_limit, budget);
  if (!visible) return std::unexpected(visible.error());
  auto scrollback = prepare_rows(observation.scrollback_rows, spec.scrollback_row_limit, budget);
  if (!scrollback) return std::unexpected(scrollback.error());

  std::optional<std::string> executable_value;
  if (const auto& executable = observation.foreground_executable) {
    if (executable->size() > kMaxExecutableBytes) return fail(Kind::executable_too_large);
    if (!budget.charge(executable->size())) return fail(Kind::input_budget_exceeded);
    const std::string name = normalize_executable_name(*executable);
    if (name.empty()) return fail(Kind::executable_blank);
    if (name.size() > kLongExecutableBytes) {
      executable_value = byte(1) + name.substr(0, kExecutableEdgeBytes) +
                         name.substr(name.size() - kExecutableEdgeBytes);
    } else {
      executable_value = byte(0) + name;
    }
  }

  const AttentionActivity& activity = observation.activity;
  const auto& cursor = observation.cursor;
  const std::uint8_t output_since_input =
      activity.output_since_user_input ? (*activity.output_since_user_input ? 2 : 1) : 0;
  const std::array<std::string, 10> context{
      feature_key(1, 1, le16(terminal.cols / 8)),
      feature_key(1, 2, le16(terminal.rows / 8)),
      feature_key(1, 3, byte(terminal.alternate_screen ? 1 : 0)),
      feature_key(2, 1, byte(activity_bucket(activity.ms_since_output))),
      feature_key(2, 2, byte(activity_bucket(activity.ms_since_user_input))),
      feature_key(2, 3, byte(output_since_input)),
      feature_key(3, 1,
                  byte(!cursor           ? 0
                       : cursor->visible ? 2
                                         : 1)),
      feature_key(3, 2, byte(cursor ? quarter(cursor->row, terminal.rows) : 0)),
      feature_key(3, 3, byte(cursor ? quarter(cursor->col, terminal.cols) : 0)),
      executable_value ? feature_key(4, 2, *executable_value) : feature_key(4, 1, {}),
  };
  FeatureSet set;
  for (const std::string& key : context) {
    if (!set.insert(key)) return fail(Kind::too_many_features);
  }
  if (add_row_features(set, *visible, {16, 17, 18}, spec)) {
    add_row_features(set, *scrollback, {32, 33, 34}, spec);
  }
  return set;
}

}  // namespace plax::attention
