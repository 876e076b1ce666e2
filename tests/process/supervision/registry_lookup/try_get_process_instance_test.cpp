#include "process/supervision/registry_lookup/try_get_process_instance.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(TryGetProcessInstance, GivesTheRegisteredInstanceAndNothingForAnUnknownId) {
  ProcessRegistry registry;
  ProcessLaunchConfig config;
  config.process_id = 7;
  auto handle = new_process_instance_handle(config);
  registry.insert(handle);

  auto found = try_get_process_instance(registry, 7);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(found->value(), handle);

  auto missing = try_get_process_instance(registry, 8);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

}  // namespace
}  // namespace plax
