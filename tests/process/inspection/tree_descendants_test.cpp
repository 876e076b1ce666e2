#include "process/inspection/tree_descendants.hpp"

#include <gtest/gtest.h>

namespace plax::inspection {
namespace {

TEST(CollectTreeDescendants, WalksDepthFirstAndLeavesRequestedSubtreesToThemselves) {
  // 10 has children 20, 30, 40; 20 has 21; 30 has 31, which has 32.
  const ChildProcessIndex index = {{10, {20, 30, 40}}, {20, {21}}, {30, {31}}, {31, {32}}};
  EXPECT_EQ(collect_tree_descendants(10, index, {10}),
            (std::vector<int32_t>{20, 21, 30, 31, 32, 40}));
  EXPECT_EQ(collect_tree_descendants(10, index, {10, 30}), (std::vector<int32_t>{20, 21, 40}));
  EXPECT_EQ(collect_tree_descendants(30, index, {10, 30}), (std::vector<int32_t>{31, 32}));
  EXPECT_TRUE(collect_tree_descendants(99, index, {}).empty());
  // A loop in a stale index does not run for ever.
  EXPECT_EQ(collect_tree_descendants(1, {{1, {2}}, {2, {1}}}, {}), (std::vector<int32_t>{2}));
}

}  // namespace
}  // namespace plax::inspection
