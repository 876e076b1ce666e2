#include "process/attention/features/attention_features.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "process/attention/features/feature_keys.hpp"
#include "process/attention/features/murmur3.hpp"

namespace plax::attention {
namespace {

using Kind = AttentionFeatureErrorKind;

// Below this many distinct keys an ordered map beats a dense array of every bucket.
constexpr std::size_t kDenseCountingKeys = 2'048;

std::expected<void, AttentionFeatureError> check_keys(const std::vector<std::string_view>& keys) {
  if (keys.size() > kMaxFeatureKeys)
    return std::unexpected(AttentionFeatureError{Kind::too_many_features});
  std::size_t total = 0;
  for (std::string_view key : keys) {
    if (key.size() > kMaxFeatureKeyBytes) {
      return std::unexpected(AttentionFeatureError{Kind::feature_key_too_long});
    }
    total += key.size();
    if (total > kMaxFeatureKeyTotalBytes) {
      return std::unexpected(AttentionFeatureError{Kind::feature_bytes_exceeded});
    }
  }
  return {};
}

struct BucketCount {
  std::uint32_t index;
  std::int64_t count;
};

std::vector<BucketCount> count_buckets(const std::vector<std::string_view>& keys,
                                       std::uint32_t dimension) {
  const std::uint32_t mask = dimension - 1;
  std::vector<BucketCount> counts;
  auto add = [&](auto&& bump) {
    for (std::string_view key : keys) {
      const std::uint32_t h = murmur3_32(key, 0);
      bump(h & mask, (h & 0x8000'0000U) != 0 ? -1 : 1);
    }
  };
  if (keys.size() >= kDenseCountingKeys && keys.size() >= dimension / 32) {
    std::vector<std::int64_t> dense(dimension, 0);
    add([&](std::uint32_t bucket, int sign) { dense[bucket] += sign; });
    for (std::uint32_t i = 0; i < dimension; ++i) {
      if (dense[i] != 0) counts.push_back({i, dense[i]});
    }
  } else {
    std::map<std::uint32_t, std::int64_t> sparse;
    add([&](std::uint32_t bucket, int sign) { sparse[bucket] += sign; });
    for (const auto& [index, count] : sparse) {
      if (count != 0) counts.push_back({index, count});
    }
  }
  return counts;
}

}  // namespace

std::expected<AttentionFeatureVector, AttentionFeatureError> extract_attention_features(
    const AttentionObservation& observation, const AttentionFeatureSpec& spec) {
  if (!std::has_single_bit(spec.dimension)) {
    std::fprintf(stderr, "[Attention] feature spec invariant broken: dimension %u\n",
                 spec.dimension);
    std::abort();
  }
  auto set = collect_feature_keys(observation, spec);
  if (!set) return std::unexpected(set.error());
  const std::vector<std::string_view> keys = set->keys();
  if (auto ok = check_keys(keys); !ok) return std::unexpected(ok.error());

  const std::vector<BucketCount> counts = count_buckets(keys, spec.dimension);
  std::uint64_t sum_of_squares = 0;
  for (const BucketCount& c : counts) {
    const auto magnitude = static_cast<std::uint64_t>(c.count < 0 ? -c.count : c.count);
    const std::uint64_t square = magnitude * magnitude;
    if (magnitude != 0 && square / magnitude != magnitude) {
      return std::unexpected(AttentionFeatureError{Kind::feature_norm_overflow});
    }
    if (square > std::numeric_limits<std::uint64_t>::max() - sum_of_squares) {
      return std::unexpected(AttentionFeatureError{Kind::feature_norm_overflow});
    }
    sum_of_squares += square;
  }
  if (counts.empty()) return std::unexpected(AttentionFeatureError{Kind::no_features});

  AttentionFeatureVector vector;
  vector.artifact = spec.artifact;
  vector.dimension = spec.dimension;
  vector.entries.reserve(counts.size());
  const double norm = std::sqrt(static_cast<double>(sum_of_squares));
  for (const BucketCount& c : counts) {
    vector.entries.push_back({c.index, static_cast<double>(c.count) / norm});
  }
  return vector;
}

}  // namespace plax::attention
