#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/proc_process_table.hpp"

namespace plax {

/// Parent pid to the pids of its children, in the order the table lists them.
using ChildProcessIndex = std::unordered_map<int32_t, std::vector<int32_t>>;

/// Indexes the children of every process that has a parent.
ChildProcessIndex build_child_process_index(std::span<const platform::SystemProcess> table);

}  // namespace plax
