#include "process/instance/process_control.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plax {
namespace {

struct Child final : PseudoConsoleChildHandle {};
struct Writer final : PseudoConsoleInputWriter {};
struct Control final : ProcessControlHandle {};

TEST(ProcessControlTest, SnapshotTakesReferencesOnlyWhenTheChildIsKnown) {
  ProcessControlLock instance;
  auto child = std::make_shared<Child>();
  auto writer = std::make_shared<Writer>();
  auto fallback = std::make_shared<Control>();
  {
    auto g = instance.lock();
    g->fallback_control = fallback;
    g->child_slot = PseudoConsoleChild{child, writer};
  }
  // A child without a known process id: nothing is held on to.
  ChildHandleSnapshot snap = snapshot_child_handles(instance);
  EXPECT_FALSE(snap.present);
  EXPECT_EQ(snap.child, nullptr);
  EXPECT_EQ(snap.writer, nullptr);
  EXPECT_EQ(child.use_count(), 2);
  EXPECT_EQ(writer.use_count(), 2);
  EXPECT_EQ(snap.control, fallback);

  auto primary = std::make_shared<Control>();
  {
    auto g = instance.lock();
    g->child_pid = 4242;
    g->primary_control = primary;
  }
  snap = snapshot_child_handles(instance);
  EXPECT_TRUE(snap.present);
  EXPECT_EQ(snap.child, child);
  EXPECT_EQ(snap.writer, writer);
  EXPECT_EQ(snap.pid, 4242U);
  EXPECT_EQ(snap.control, primary);

  // The child exited and was cleared: the control handle is still given.
  {
    auto g = instance.lock();
    g->child_slot.reset();
  }
  snap = snapshot_child_handles(instance);
  EXPECT_FALSE(snap.present);
  EXPECT_EQ(snap.control, primary);
}

TEST(ProcessControlTest, PoisonedInstanceLockIsReadAsItStands) {
  ProcessControlLock instance;
  auto writer = std::make_shared<Writer>();
  try {
    auto g = instance.lock();
    g->child_slot = PseudoConsoleChild{nullptr, writer};
    g->child_pid = 7;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(instance.is_poisoned());
  const ChildHandleSnapshot snap = snapshot_child_handles(instance);
  EXPECT_TRUE(snap.present);
  EXPECT_EQ(snap.child, nullptr);
  EXPECT_EQ(snap.writer, writer);
  EXPECT_EQ(snap.pid, 7U);
}

TEST(ProcessControlTest, RegistryFlagLookup) {
  FlagRegistry registry;
  int a = 0;
  int b = 0;
  {
    auto g = registry.lock();
    (**g)[&a] = 1;
    (**g)[&b] = 0;
  }
  EXPECT_TRUE(is_registry_key_flagged(registry, &a, &a));
  EXPECT_FALSE(is_registry_key_flagged(registry, &b, &b));
  // Different candidate and key objects answer false even when the key is flagged.
  EXPECT_FALSE(is_registry_key_flagged(registry, &b, &a));

  FlagRegistry poisoned;
  try {
    auto g = poisoned.lock();
    (**g)[&a] = 1;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(is_registry_key_flagged(poisoned, &a, &a));
}

}  // namespace
}  // namespace plax
