#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "process/supervision/child_process_index.hpp"

namespace plax::inspection {

/// The descendants of `root`, depth first in index order. A descendant that is itself in
/// `requested` is left out together with its subtree: it is inspected as a tree of its own.
std::vector<int32_t> collect_tree_descendants(int32_t root, const ChildProcessIndex& index,
                                              const std::unordered_set<int32_t>& requested);

}  // namespace plax::inspection
