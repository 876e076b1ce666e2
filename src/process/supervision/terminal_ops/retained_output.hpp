#pragma once

// The raw output bytes a process still retains, for the tools that read its output as sent.

#include <cstdint>
#include <expected>
#include <vector>

#include "error.hpp"
#include "process/manager/process_registry.hpp"

namespace plax {

/// A copy of the retained window of the process's raw output, oldest byte first.
std::expected<std::vector<uint8_t>, AppError> read_retained_output(ProcessRegistry& registry,
                                                                   int64_t process_id);

}  // namespace plax
