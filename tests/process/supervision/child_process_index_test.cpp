#include "process/supervision/child_process_index.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(BuildChildProcessIndex, ListsChildrenInAscendingOrderAndSkipsProcessesWithoutParent) {
  const std::vector<platform::SystemProcess> table = {
      {1, 0, 10}, {2, 0, 10}, {50, 1, 11}, {40, 1, 12}, {60, 50, 13}, {41, 1, 14},
  };
  const ChildProcessIndex expected = {{1, {40, 41, 50}}, {50, {60}}};
  EXPECT_EQ(build_child_process_index(table), expected);

  std::vector<platform::ProcessUsage> usage(3);
  usage[0].pid = 9;
  usage[1].pid = 30;
  usage[1].ppid = 9;
  usage[2].pid = 20;
  usage[2].ppid = 9;
  EXPECT_EQ(build_child_process_index(usage), (ChildProcessIndex{{9, {20, 30}}}));
}

}  // namespace
}  // namespace plax
