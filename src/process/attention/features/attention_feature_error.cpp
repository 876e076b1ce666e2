#include "process/attention/features/attention_feature_error.hpp"

namespace plax::attention {

std::string_view AttentionFeatureError::display() const noexcept {
  switch (kind) {
    case AttentionFeatureErrorKind::schema_version_unsupported:
      return "schema_version_unsupported";
    case AttentionFeatureErrorKind::too_many_visible_rows:
      return "too_many_visible_rows";
    case AttentionFeatureErrorKind::too_many_scrollback_rows:
      return "too_many_scrollback_rows";
    case AttentionFeatureErrorKind::row_too_long:
      return "row_too_long";
    case AttentionFeatureErrorKind::row_too_large:
      return "row_too_large";
    case AttentionFeatureErrorKind::executable_too_long:
      return "executable_too_long";
    case AttentionFeatureErrorKind::executable_too_large:
      return "executable_too_large";
    case AttentionFeatureErrorKind::input_budget_exceeded:
      return "input_budget_exceeded";
    case AttentionFeatureErrorKind::terminal_size_empty:
      return "terminal_size_empty";
    case AttentionFeatureErrorKind::cursor_out_of_bounds:
      return "cursor_out_of_bounds";
    case AttentionFeatureErrorKind::executable_blank:
      return "executable_blank";
    case AttentionFeatureErrorKind::too_many_features:
      return "too_many_features";
    case AttentionFeatureErrorKind::feature_key_too_long:
      return "feature_key_too_long";
    case AttentionFeatureErrorKind::feature_bytes_exceeded:
      return "feature_bytes_exceeded";
    case AttentionFeatureErrorKind::feature_norm_overflow:
      return "feature_norm_overflow";
    case AttentionFeatureErrorKind::no_features:
      return "no_features";
  }
  return "unknown";
}

}  // namespace plax::attention
