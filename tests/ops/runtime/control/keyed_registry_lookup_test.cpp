#include "ops/runtime/control/keyed_registry_lookup.hpp"

#include <gtest/gtest.h>

#include "ops/runtime/control/input_delivery_registry.hpp"

namespace plax {
namespace {

TEST(KeyedRegistryLookup, ReportsTheSessionHandleAndWhetherTheKeyIsClosed) {
  InputDeliveryRegistry registry;
  auto lease = std::make_shared<const InputSessionLease>();
  registry.set_live_session("mcp-a", lease);
  registry.close_actor("closed");

  auto none = registry.lookup_keyed_entry("mcp-zz");
  EXPECT_EQ(none.key, "mcp-zz");
  EXPECT_EQ(none.handle, nullptr);
  EXPECT_TRUE(none.absent_from_set);
  EXPECT_FALSE(none.flag);

  auto closed = registry.lookup_keyed_entry("closed");
  EXPECT_EQ(closed.handle, nullptr);
  EXPECT_FALSE(closed.absent_from_set);

  // Each look-up holds one more reference, dropped with the entry; the registry keeps its own.
  const long before = lease.use_count();
  {
    auto first = registry.lookup_keyed_entry("mcp-a");
    auto second = registry.lookup_keyed_entry("mcp-a");
    EXPECT_EQ(first.handle, lease);
    EXPECT_TRUE(first.absent_from_set);
    EXPECT_EQ(lease.use_count(), before + 2);
  }
  EXPECT_EQ(lease.use_count(), before);
  // A prefix or a longer key is another key.
  EXPECT_EQ(registry.lookup_keyed_entry("mcp-").handle, nullptr);
  EXPECT_TRUE(registry.lookup_keyed_entry("closed2").absent_from_set);
}

TEST(IsOtherLivePid, OnlyLiveProcessesOtherThanThisProgram) {
  const std::unordered_map<uint32_t, int> table = {{10, 0}, {42, 0}};
  const std::unordered_map<uint32_t, int> empty;
  struct Case {
    int32_t pid;
    const std::unordered_map<uint32_t, int>& table;
    bool expected;
  };
  const Case cases[] = {
      {10, table, true}, {11, table, false},  {42, table, false},  // 42 is this program
      {0, table, false}, {-10, table, false}, {10, empty, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(is_other_live_pid(c.pid, 42, c.table), c.expected);
  }
}

}  // namespace
}  // namespace plax
