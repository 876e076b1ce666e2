#include "process/supervision/child_process_index.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(BuildChildProcessIndex, ListsChildrenInTableOrderAndSkipsProcessesWithoutParent) {
  const std::vector<platform::SystemProcess> table = {
      {1, 0, 10}, {2, 0, 10}, {50, 1, 11}, {40, 1, 12}, {60, 50, 13}, {41, 1, 14},
  };
  const ChildProcessIndex expected = {{1, {50, 40, 41}}, {50, {60}}};
  EXPECT_EQ(build_child_process_index(table), expected);
}

}  // namespace
}  // namespace plax
