#pragma once

// The diagnostic record of an instance, written into exit-transition lines and other
// diagnostics. Paths, session ids and arguments never appear in it.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "process/instance/process_instance.hpp"

namespace plax {

/// The instance as diagnostics show it (instance lock held). Fails only when the agent
/// session identity cannot be read.
std::expected<nlohmann::ordered_json, std::string> process_diagnostic_snapshot(
    const ProcessInstance& instance);

/// The final patches of an ended run: their count, the invalidated attachments and at
/// most the first four patches.
nlohmann::ordered_json exit_fanout_summary(const ExitPatchFanout& fanout);

}  // namespace plax
