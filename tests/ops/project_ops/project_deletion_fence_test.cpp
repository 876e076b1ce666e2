#include "ops/project_ops/project_deletion_fence.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace plax {
namespace {

TEST(ProjectDeletionFenceTest, FencesOnceRefusesOverlapAndRollsBackOnDrop) {
  auto coordinator = std::make_shared<ProcessLifecycleCoordinator>();
  {
    auto fence = fence_project_processes_for_deletion(coordinator, {3, 7, 3});
    ASSERT_TRUE(fence);
    EXPECT_EQ(fence->process_ids(), (std::vector<int64_t>{3, 7}));
    auto overlap = fence_project_processes_for_deletion(coordinator, {9, 7, 3, 7});
    ASSERT_FALSE(overlap);
    EXPECT_EQ(overlap.error().display(),
              "Project deletion cannot fence process IDs that are already closing: [3, 7]");
    EXPECT_FALSE(coordinator->lock()->closing.contains(9));
  }
  auto tables = coordinator->lock();
  EXPECT_TRUE(tables->closing.empty());
  EXPECT_TRUE(tables->launch_fences.empty());
  EXPECT_TRUE(tables->live_tokens.empty());
}

TEST(ProjectDeletionFenceTest, CommitKeepsProcessesClosingAndWorkInFlightRollsBack) {
  auto coordinator = std::make_shared<ProcessLifecycleCoordinator>();
  {
    auto fence = fence_project_processes_for_deletion(coordinator, {4});
    ASSERT_TRUE(fence);
    commit_deletion_fence(*fence);
  }
  EXPECT_TRUE(coordinator->lock()->closing.contains(4));
  EXPECT_TRUE(coordinator->lock()->launch_fences.empty());

  coordinator->lock()->active_starts[5] = 1;
  auto stuck = fence_project_processes_for_deletion(coordinator, {5});
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().display(),
            "Project deletion lifecycle deadline exceeded; temporary launch fences were rolled "
            "back for process IDs [5]");
  EXPECT_FALSE(coordinator->lock()->closing.contains(5));
}

}  // namespace
}  // namespace plax
