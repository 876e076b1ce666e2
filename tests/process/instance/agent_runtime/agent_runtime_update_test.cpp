#include "process/instance/agent_runtime/agent_runtime_update.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace plax {
namespace {

using namespace std::chrono_literals;

/// An analyzer of run 1 whose idle clock started at `t0`, with a dispatcher that takes
/// its states (no emitter: nothing leaves the test).
struct Agent {
  AgentClock::time_point t0 = AgentClock::now();
  PoisonMutex<AgentRuntime> runtime;
  AgentStateDispatcher dispatcher{7};

  Agent() { start_agent_run(runtime, dispatcher, 1, t0); }

  AgentRuntime& state() { return **runtime.lock(); }

  bool batch(const AgentBatchFindings& findings, AgentClock::duration at) {
    auto locked = runtime.lock();
    return apply_agent_batch_findings(**locked, dispatcher, findings, t0 + at);
  }
  bool idle_pass(AgentClock::duration at) {
    auto locked = runtime.lock();
    return apply_agent_idle_pass(**locked, dispatcher, t0 + at);
  }
  /// Flags as planning, idle, blocked.
  std::tuple<bool, bool, bool> flags() {
    auto locked = runtime.lock();
    return {(*locked)->planning, (*locked)->idle, (*locked)->blocked};
  }
};

AgentBatchFindings screen_change(AgentActivityKind kind = AgentActivityKind::Default) {
  AgentBatchFindings findings;
  findings.screen_changed = true;
  findings.activity_kind = kind;
  return findings;
}

AgentBatchFindings title(TitleState state, AgentActivityKind kind, bool screen_changed = false,
                         TitleWord word = TitleWord::Other) {
  AgentBatchFindings findings;
  findings.title_state = state;
  findings.title_word = word;
  findings.activity_kind = kind;
  findings.screen_changed = screen_changed;
  findings.title_changed = state == TitleState::SetChanged;
  return findings;
}

AgentBatchFindings program(uint8_t activity, uint32_t updates_to_idle = 0) {
  AgentBatchFindings findings;
  findings.program_status = ProgramStatusFindings{activity, 255, 1, updates_to_idle};
  return findings;
}

constexpr std::tuple<bool, bool, bool> kIdle{false, true, false};
constexpr std::tuple<bool, bool, bool> kNothing{false, false, false};

TEST(AgentRuntimeIdleTick, IdleNeedsMoreThanTheQuietSpellAndTwoTicks) {
  Agent agent;
  ASSERT_FALSE(agent.batch(screen_change(), 0s));
  // Exactly five seconds is still activity: the tick neither arms nor reports.
  EXPECT_FALSE(agent.idle_pass(5s));
  EXPECT_FALSE(agent.state().idle_armed);
  // The first qualifying tick arms, the next reports once.
  EXPECT_FALSE(agent.idle_pass(5s + 1ms));
  EXPECT_TRUE(agent.state().idle_armed);
  EXPECT_TRUE(agent.idle_pass(5s + 50ms));
  EXPECT_EQ(agent.flags(), kIdle);
  EXPECT_TRUE(agent.state().idle_latched);
  EXPECT_FALSE(agent.idle_pass(5s + 100ms));
  EXPECT_FALSE(agent.idle_pass(5s + 150ms));
}

TEST(AgentRuntimeIdleTick, AnInstantInTheFutureCountsAsNoQuiet) {
  AgentRuntime runtime;
  const auto now = AgentClock::now();
  runtime.activity_at = now + 1h;
  EXPECT_FALSE(agent_runtime_idle_tick(runtime, now).is_change());
  EXPECT_FALSE(runtime.idle_armed);
}

TEST(AgentRuntimeIdleTick, SuppressionAfterInputHoldsIdleBack) {
  Agent agent;
  agent.state().idle_suppressed_until = agent.t0 + 10s;
  EXPECT_FALSE(agent.idle_pass(6s));
  EXPECT_FALSE(agent.idle_pass(9s));
  EXPECT_FALSE(agent.state().idle_armed);
  // Once it has passed it is cleared, and the clock counts from the last activity.
  EXPECT_FALSE(agent.idle_pass(10s));
  EXPECT_FALSE(agent.state().idle_suppressed_until.has_value());
  EXPECT_TRUE(agent.idle_pass(10s + 50ms));
  EXPECT_EQ(agent.flags(), kIdle);
}

TEST(AgentRuntimeBatch, AScreenChangeOfADefaultAgentEndsIdleWithOneChange) {
  Agent agent;
  agent.idle_pass(6s);
  ASSERT_TRUE(agent.idle_pass(7s));
  const uint64_t sequence = agent.state().sequence;
  EXPECT_TRUE(agent.batch(screen_change(), 8s));
  EXPECT_EQ(agent.flags(), kNothing);
  EXPECT_EQ(agent.state().sequence, sequence + 1);
  EXPECT_EQ(agent.state().visible_change_at, agent.t0 + 8s);
  // Further changes while nothing is set record nothing.
  EXPECT_FALSE(agent.batch(screen_change(), 9s));
  EXPECT_EQ(agent.state().sequence, sequence + 1);
}

TEST(AgentRuntimeBatch, AmpScreenChangesAreNotActivityButItsTitleIs) {
  Agent agent;
  agent.idle_pass(6s);
  ASSERT_TRUE(agent.idle_pass(7s));
  EXPECT_FALSE(agent.batch(screen_change(AgentActivityKind::TitleOnly), 8s));
  EXPECT_EQ(agent.flags(), kIdle);
  agent.state().idle_suppressed_until = agent.t0 + 100s;
  EXPECT_TRUE(agent.batch(title(TitleState::SetChanged, AgentActivityKind::TitleOnly), 9s));
  EXPECT_EQ(agent.flags(), kNothing);
  // A set title clears the suppression for this tool.
  EXPECT_FALSE(agent.state().idle_suppressed_until.has_value());
  EXPECT_EQ(agent.state().activity_at, agent.t0 + 9s);
}

TEST(AgentRuntimeBatch, CodexCountsScreenChangesOnlyUntilItHasShownATitle) {
  Agent agent;
  agent.idle_pass(6s);
  ASSERT_TRUE(agent.idle_pass(7s));
  EXPECT_TRUE(agent.batch(screen_change(AgentActivityKind::TitleOnceShown), 8s));
  EXPECT_EQ(agent.flags(), kNothing);
  EXPECT_FALSE(agent.batch(title(TitleState::SetChanged, AgentActivityKind::TitleOnceShown), 9s));
  EXPECT_EQ(agent.state().title_presence, 1);
  agent.idle_pass(15s);
  ASSERT_TRUE(agent.idle_pass(16s));
  // With a title shown, the screen no longer counts; the next tick finds it still idle.
  EXPECT_FALSE(agent.batch(screen_change(AgentActivityKind::TitleOnceShown), 17s));
  EXPECT_EQ(agent.flags(), kIdle);
  EXPECT_TRUE(agent.batch(title(TitleState::Cleared, AgentActivityKind::TitleOnceShown), 18s));
  EXPECT_EQ(agent.flags(), kNothing);
  EXPECT_EQ(agent.state().title_presence, 2);
}

TEST(AgentRuntimeBatch, CodexTitleAskingForActionBeforeAnyTitleCountsTheScreen) {
  Agent agent;
  agent.idle_pass(6s);
  ASSERT_TRUE(agent.idle_pass(7s));
  // Changed: no decision; the tick finds the agent idle already.
  auto changed = title(TitleState::RequestsAction, AgentActivityKind::TitleOnceShown, true);
  changed.title_changed = true;
  EXPECT_FALSE(agent.batch(changed, 8s));
  EXPECT_EQ(agent.flags(), kIdle);
  auto unchanged = changed;
  unchanged.title_changed = false;
  EXPECT_TRUE(agent.batch(unchanged, 9s));
  EXPECT_EQ(agent.flags(), kNothing);
}

TEST(AgentRuntimeBatch, GeminiFollowsTheFirstWordOfItsTitle) {
  Agent agent;
  const auto gemini = AgentActivityKind::TitleWord;
  ASSERT_FALSE(agent.batch(title(TitleState::SetChanged, gemini, false, TitleWord::Working), 0s));
  EXPECT_EQ(agent.state().title_word, static_cast<uint8_t>(TitleWord::Working));
  // Working: the tick never makes it idle, however long the quiet.
  for (auto at : {10s, 20s, 30s, 40s}) EXPECT_FALSE(agent.idle_pass(at));
  EXPECT_EQ(agent.flags(), kNothing);
  // Ready: idle at once, without waiting.
  EXPECT_TRUE(agent.batch(title(TitleState::SetChanged, gemini, true, TitleWord::Ready), 41s));
  EXPECT_EQ(agent.flags(), kIdle);
  EXPECT_EQ(agent.state().visible_change_at, agent.t0 + 41s);
  // A cleared title is an ordinary word: screen changes count again.
  EXPECT_TRUE(agent.batch(title(TitleState::Cleared, gemini, true), 42s));
  EXPECT_EQ(agent.flags(), kNothing);
}

TEST(AgentRuntimeBatch, ProgramStatusBlockedAndWorking) {
  Agent agent;
  agent.state().planning = true;
  EXPECT_TRUE(agent.batch(program(2), 1s));
  EXPECT_EQ(agent.flags(), std::make_tuple(false, false, true));
  EXPECT_TRUE(agent.state().program_status_seen);
  // Blocked: the screen does not count and the tick does nothing.
  EXPECT_FALSE(agent.batch(screen_change(), 2s));
  EXPECT_FALSE(agent.idle_pass(20s));
  EXPECT_FALSE(agent.idle_pass(21s));

  // Working clears idle and blocked but leaves planning alone.
  agent.state().planning = true;
  EXPECT_TRUE(agent.batch(program(3), 22s));
  EXPECT_EQ(agent.flags(), std::make_tuple(true, false, false));
  EXPECT_EQ(agent.state().activity_at, agent.t0 + 22s);

  // Back to idle from working: idle at once.
  EXPECT_TRUE(agent.batch(program(1), 23s));
  EXPECT_EQ(agent.flags(), kIdle);
  // Idle again without a busy step before and without an update into idle: no change.
  EXPECT_FALSE(agent.batch(program(0), 24s));
  agent.state().idle = false;
  EXPECT_TRUE(agent.batch(program(0, 1), 25s));
  EXPECT_EQ(agent.flags(), kIdle);
}

TEST(AgentRuntimeBatch, SelectionPromptWindow) {
  Agent agent;
  auto prompt = [](ScreenPromptState state) {
    AgentBatchFindings findings;
    findings.screen_prompt = state;
    return findings;
  };
  agent.batch(prompt(kScreenPromptSelection), 1s);
  EXPECT_TRUE(agent.state().prompt_present);
  EXPECT_TRUE(agent.state().selection_prompt_present);
  // The selection prompt goes away: the window opens at that moment.
  agent.batch(prompt(kScreenPromptNone), 2s);
  EXPECT_EQ(agent.state().selection_prompt_since, agent.t0 + 2s);
  EXPECT_EQ(agent.state().selection_prompt_until, agent.t0 + 2s);
  // Still no prompt within ten seconds: the window stays open and moves on.
  agent.batch(prompt(kScreenPromptNone), 11s);
  EXPECT_EQ(agent.state().selection_prompt_until, agent.t0 + 11s);
  // Ten seconds after it opened it closes.
  agent.batch(prompt(kScreenPromptNone), 12s);
  EXPECT_FALSE(agent.state().selection_prompt_until.has_value());
  // A permission prompt leaves no window behind.
  agent.batch(prompt(kScreenPromptPermission), 13s);
  agent.batch(prompt(kScreenPromptNone), 14s);
  EXPECT_FALSE(agent.state().selection_prompt_until.has_value());
  EXPECT_FALSE(agent.state().prompt_present);
}

TEST(AgentRuntimeLock, AStaleCollectorLeavesTheRecordAloneAndSaysSoOnce) {
  Agent agent;
  bool logged = false;
  EXPECT_TRUE(lock_agent_runtime_for_epoch(agent.runtime, 1, 7, logged).has_value());
  EXPECT_FALSE(lock_agent_runtime_for_epoch(agent.runtime, std::nullopt, 7, logged));
  EXPECT_FALSE(logged);

  start_agent_run(agent.runtime, agent.dispatcher, 2, agent.t0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(lock_agent_runtime_for_epoch(agent.runtime, 1, 7, logged));
  EXPECT_FALSE(lock_agent_runtime_for_epoch(agent.runtime, 1, 7, logged));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged);
  EXPECT_EQ(err,
            "[Process 7] Rejecting stale agent runtime collector mutation: "
            "captured_run_epoch=1, current_run_epoch=2\n");
}

TEST(TitleWordOf, LeadingLettersOnly) {
  EXPECT_EQ(title_word_of("Working on ~/src"), TitleWord::Working);
  EXPECT_EQ(title_word_of("  ready"), TitleWord::Ready);
  EXPECT_EQ(title_word_of("READY!"), TitleWord::Ready);
  EXPECT_EQ(title_word_of("* Working"), TitleWord::Other);
  EXPECT_EQ(title_word_of("Workingdir"), TitleWord::Other);
  EXPECT_EQ(title_word_of(""), TitleWord::Other);
}

}  // namespace
}  // namespace plax
