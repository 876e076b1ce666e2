#pragma once

// The feature keys of an observation: short byte strings naming its properties (terminal size,
// activity, cursor, foreground program, and the n-grams of its rows by distance from the
// bottom), before they are hashed into buckets.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "process/attention/features/attention_feature_error.hpp"
#include "process/attention/features/attention_observation.hpp"

namespace plax::attention {

/// Most distinct keys one observation gives.
inline constexpr std::size_t kMaxFeatureKeys = 65'536;
/// Longest key: the 7-byte prefix, a marker byte and 64 bytes of executable name.
inline constexpr std::size_t kMaxFeatureKeyBytes = 72;
inline constexpr std::size_t kMaxFeatureKeyTotalBytes = 4'718'592;

/// The distinct keys of one extraction in the order they were first added.
class FeatureSet {
 public:
  /// Adds a key; false (and nothing added) once the set is full. A repeated key adds nothing.
  bool insert(std::string_view key);
  std::size_t size() const noexcept { return order_.size(); }
  /// The keys in insertion order.
  std::vector<std::string_view> keys() const;

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  std::unordered_set<std::string, KeyHash, std::equal_to<>> keys_;
  std::vector<const std::string*> order_;
};

/// Validates the observation against its budgets and collects its feature keys.
std::expected<FeatureSet, AttentionFeatureError> collect_feature_keys(
    const AttentionObservation& observation, const AttentionFeatureSpec& spec);

/// A key of the given group and slot with its value bytes.
std::string feature_key(std::uint8_t group, std::uint8_t slot, std::string_view value);

/// ASCII lower case with trailing spaces cut.
std::string normalize_executable_name(std::string_view name);

}  // namespace plax::attention
