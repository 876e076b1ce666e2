#pragma once

// The attention model's input: an observation of a terminal turned into a normalised sparse
// vector by signed feature hashing. Pure: no I/O and no shared state.

#include <expected>

#include "process/attention/features/attention_feature_error.hpp"
#include "process/attention/features/attention_observation.hpp"

namespace plax::attention {

/// Hashes the observation's distinct feature keys into spec.dimension signed buckets and
/// scales the result to unit length.
std::expected<AttentionFeatureVector, AttentionFeatureError> extract_attention_features(
    const AttentionObservation& observation, const AttentionFeatureSpec& spec);

}  // namespace plax::attention
