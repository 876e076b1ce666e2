#include "process/manager/process_activity.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "process/instance/run/run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

TEST(ProcessActivityTouch, OnlyAMatchingKeyStampsTheEntryAndWakesTheScheduler) {
  ProcessActivityTouchRegistry registry;
  registry.register_entry(7, 42);
  const uint32_t before = registry.wake().read();
  touch_process_activity(&registry, 7, 41);
  touch_process_activity(&registry, 8, 42);
  EXPECT_EQ(registry.wake().read(), before);
  EXPECT_FALSE(registry.entry(7)->last_touch.has_value());

  touch_process_activity(&registry, 7, 42);
  EXPECT_EQ(registry.wake().read(), before + 1);
  EXPECT_TRUE(registry.entry(7)->last_touch.has_value());
  EXPECT_EQ(registry.entry(7)->schedule_state, 0);
  EXPECT_EQ(registry.entry(7)->touch_sequence, 0u);

  registry.set_schedule(0);
  touch_process_activity(&registry, 7, 42);
  EXPECT_EQ(registry.entry(7)->schedule_state, kActivityParked);
  EXPECT_EQ(registry.entry(7)->touch_sequence, 1u);

  touch_process_activity(nullptr, 7, 42);
  registry.close();
  const auto stamped = registry.entry(7)->touch_sequence;
  touch_process_activity(&registry, 7, 42);
  EXPECT_EQ(registry.entry(7)->touch_sequence, stamped);
}

TEST(ProcessActivityTouch, ARunOutCounterEmptiesTheRegistryForGood) {
  ProcessActivityTouchRegistry registry;
  registry.register_entry(7, 1);
  registry.set_touch_counter(std::numeric_limits<uint64_t>::max());
  touch_process_activity(&registry, 7, 1);
  EXPECT_TRUE(registry.overflowed());
  EXPECT_EQ(registry.overflow_count(), 1u);
  EXPECT_FALSE(registry.entry(7).has_value());
  registry.register_entry(7, 1);
  touch_process_activity(&registry, 7, 1);
  EXPECT_FALSE(registry.entry(7)->last_touch.has_value());
  EXPECT_EQ(registry.overflow_count(), 1u);
}

TEST(ProcessActivitySnapshot, ReportsTheAgentStateWithSecondsSinceOutput) {
  ProcessInstance command = new_process_instance(test::shell_config("true"));
  EXPECT_FALSE(process_activity_snapshot(command).has_value());
  EXPECT_FALSE(is_program_blocked(command));

  ProcessInstance agent = new_process_instance(test::shell_config("true", ProcessKind::Agent));
  const auto now = std::chrono::steady_clock::now();
  {
    auto runtime = agent.agent->runtime()->lock_ignoring_poison();
    runtime->activity_at = now - 2400ms;
    runtime->visible_change_at = now + 1s;
    runtime->blocked = true;
    runtime->program_attention_kind = 1;
    runtime->program_activity = 2;
  }
  auto snapshot = process_activity_snapshot(agent, now);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_DOUBLE_EQ(*snapshot->last_output_at, 2.4);
  EXPECT_DOUBLE_EQ(*snapshot->last_output_seconds, 2.4);
  EXPECT_DOUBLE_EQ(snapshot->idle_seconds, 2.4);
  EXPECT_DOUBLE_EQ(*snapshot->last_content_change_at, 0.0);
  EXPECT_EQ(snapshot->classification, "QUESTION");
  EXPECT_TRUE(snapshot->program_status_driven);
  EXPECT_FALSE(snapshot->ready_for_submission);
  EXPECT_TRUE(is_program_blocked(agent));

  agent.agent->runtime()->lock_ignoring_poison()->selection_prompt_present = true;
  EXPECT_EQ(process_activity_snapshot(agent, now)->classification, "PERMISSION");
  {
    auto runtime = agent.agent->runtime()->lock_ignoring_poison();
    *runtime = AgentRuntime{};
    runtime->idle = true;
  }
  snapshot = process_activity_snapshot(agent, now);
  EXPECT_FALSE(snapshot->last_output_at.has_value());
  EXPECT_EQ(snapshot->idle_seconds, 0.0);
  EXPECT_FALSE(snapshot->classification.has_value());
  EXPECT_TRUE(snapshot->ready_for_submission);
  EXPECT_FALSE(is_program_blocked(agent));
}

TEST(ProcessActivitySnapshot, LookupErrorsComeFromTheRegistry) {
  ProcessRegistry registry;
  EXPECT_EQ(get_process_activity(registry, 3).error().display(), "Process not found: 3");
  registry.insert(new_process_instance_handle(test::shell_config("true", ProcessKind::Agent)));
  auto found = get_process_activity(registry, 7);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->has_value());
}

}  // namespace
}  // namespace plax
