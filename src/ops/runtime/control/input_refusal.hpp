#pragma once

// A programmatic input refused before any byte was written: safe to retry unchanged.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plax {

struct InputRefusal {
  /// The snake_case reason code.
  std::string code;
  std::string message;
  /// {"accepted": false, "reason": code}; absent for a target that no longer exists.
  std::optional<nlohmann::ordered_json> details;
};

/// A refusal whose details carry `accepted` false and the code.
InputRefusal input_refusal(std::string_view code, std::string message);
/// "Input was not accepted: {code}".
InputRefusal input_not_accepted(std::string_view code);
/// "Process {} no longer exists", without details.
InputRefusal missing_target_refusal(int64_t target_process_id);

}  // namespace plax
