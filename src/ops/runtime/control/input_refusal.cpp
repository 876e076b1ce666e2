#include "ops/runtime/control/input_refusal.hpp"

#include <fmt/format.h>

namespace plax {

InputRefusal input_refusal(std::string_view code, std::string message) {
  nlohmann::ordered_json details = {{"accepted", false}, {"reason", code}};
  return InputRefusal{std::string(code), std::move(message), std::move(details)};
}

InputRefusal input_not_accepted(std::string_view code) {
  return input_refusal(code, fmt::format("Input was not accepted: {}", code));
}

InputRefusal missing_target_refusal(int64_t target_process_id) {
  return InputRefusal{"missing_target",
                      fmt::format("Process {} no longer exists", target_process_id), std::nullopt};
}

}  // namespace plax
