#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/proc_process_table.hpp"
#include "platform/proc_process_usage.hpp"

namespace plax {

/// Parent pid to the pids of its children in ascending order. A pid without children has
/// no entry.
using ChildProcessIndex = std::unordered_map<int32_t, std::vector<int32_t>>;

/// Indexes the children of every process that has a parent.
ChildProcessIndex build_child_process_index(std::span<const platform::SystemProcess> table);
ChildProcessIndex build_child_process_index(std::span<const platform::ProcessUsage> table);

}  // namespace plax
