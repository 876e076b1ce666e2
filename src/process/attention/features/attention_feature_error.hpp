#pragma once

// Why an observation gave no feature vector; the numeric codes are what failures are counted by.

#include <cstdint>
#include <string_view>

namespace plax::attention {

enum class AttentionFeatureErrorKind : std::uint8_t {
  schema_version_unsupported = 1,
  too_many_visible_rows = 5,
  too_many_scrollback_rows = 6,
  row_too_long = 7,
  row_too_large = 8,
  executable_too_long = 9,
  executable_too_large = 10,
  input_budget_exceeded = 11,
  terminal_size_empty = 12,
  cursor_out_of_bounds = 13,
  executable_blank = 14,
  too_many_features = 15,
  feature_key_too_long = 16,
  feature_bytes_exceeded = 17,
  feature_norm_overflow = 18,
  no_features = 19,
};

struct AttentionFeatureError {
  AttentionFeatureErrorKind kind;

  std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(kind); }
  /// The kind's snake_case name.
  std::string_view display() const noexcept;

  friend bool operator==(const AttentionFeatureError&, const AttentionFeatureError&) = default;
};

}  // namespace plax::attention
