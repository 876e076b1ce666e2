#include "process/instance/program_status.hpp"

#include <gtest/gtest.h>

#include "process/instance/feed_output_batch.hpp"
#include "process/terminal/grid_rebuild.hpp"

namespace plax {
namespace {

using terminal::AgentBlockedKind;
using terminal::AgentStatusRecord;
using terminal::AgentStatusState;
using terminal::AgentStatusTable;

AgentStatusTable table_of(
    std::initializer_list<std::tuple<std::string, AgentStatusState, AgentBlockedKind>> entries) {
  AgentStatusTable table;
  for (const auto& [id, state, kind] : entries) {
    AgentStatusRecord record;
    record.id = id;
    record.state = state;
    record.kind = kind;
    table.entries[id] = record;
  }
  return table;
}

TEST(ProgramStatus, AttentionComesFromTheFirstBlockedProgramInKeyOrder) {
  const AgentStatusTable table =
      table_of({{"b", AgentStatusState::blocked, AgentBlockedKind::permission},
                {"a/x", AgentStatusState::blocked, AgentBlockedKind::question},
                {"c", AgentStatusState::working, AgentBlockedKind::none}});
  EXPECT_EQ(summarize_program_statuses(table),
            (ProgramStatusSummary{ProgramActivity::Working, ProgramAttentionKind::Answer}));
}

TEST(ProgramStatus, SettledProgramsGiveFailedBeforeFinishedAndNoActivity) {
  struct Case {
    AgentStatusTable table;
    ProgramStatusSummary summary;
  };
  const Case cases[] = {
      {table_of({{"x", AgentStatusState::done, AgentBlockedKind::none},
                 {"y", AgentStatusState::error, AgentBlockedKind::none}}),
       {ProgramActivity::None, ProgramAttentionKind::Failed}},
      {table_of({{"x", AgentStatusState::done, AgentBlockedKind::none},
                 {"y", AgentStatusState::idle, AgentBlockedKind::none}}),
       {ProgramActivity::Idle, ProgramAttentionKind::Finished}},
      {table_of({{"x", AgentStatusState::blocked, AgentBlockedKind::none}}),
       {ProgramActivity::Blocked, ProgramAttentionKind::Input}},
      {table_of({}), {ProgramActivity::None, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(summarize_program_statuses(c.table), c.summary);
}

TEST(ProgramStatus, ProgramsWithoutAnAppTakeTheirNearestAncestors) {
  AgentStatusTable table = table_of({{"a", AgentStatusState::idle, AgentBlockedKind::none},
                                     {"a/b", AgentStatusState::idle, AgentBlockedKind::none},
                                     {"a/b/c", AgentStatusState::working, AgentBlockedKind::none},
                                     {"z/y", AgentStatusState::idle, AgentBlockedKind::none}});
  table.entries["a"].app = "tool";
  const auto programs = list_program_statuses(table);
  ASSERT_EQ(programs.size(), 4u);
  EXPECT_EQ(programs[2].id, "a/b/c");
  EXPECT_EQ(programs[2].effective_app, "tool");
  EXPECT_EQ(programs[0].effective_app, "tool");
  EXPECT_EQ(programs[3].effective_app, std::nullopt);
}

struct BatchFeeder {
  ProcessOutputState state = terminal::new_process_output_state(60, 10, 100);
  ProcessNotificationParser parser;
  std::optional<AgentToolType> tool;

  FeedBatchOutcome feed(std::string_view bytes) {
    FeedBatchContext context;
    context.bytes = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    context.notification_parser = &parser;
    context.agent_tool_type = tool;
    return feed_output_batch(context, state, nullptr);
  }
};

TEST(FeedOutputBatch, ProgramStatusChangeOnlyForBatchesThatReported) {
  BatchFeeder feeder;
  auto reported = feeder.feed("\x1b]7501;id=job:state=blocked:kind=permission\x07");
  ASSERT_TRUE(reported.program_status_change.has_value());
  EXPECT_EQ(reported.program_status_change->summary.attention, ProgramAttentionKind::Permission);
  ASSERT_EQ(reported.program_status_change->programs.size(), 1u);
  EXPECT_EQ(reported.program_status_change->counters[0], 1u);

  auto quiet = feeder.feed("plain text\r\n");
  EXPECT_FALSE(quiet.program_status_change.has_value());
  EXPECT_TRUE(quiet.screen_changed);

  // A prompt start keeps only settled programs and is a change of its own.
  feeder.feed("\x1b]7501;id=done:state=done\x07");
  auto prompt = feeder.feed("\x1b]133;A\x07");
  ASSERT_TRUE(prompt.program_status_change.has_value());
  ASSERT_EQ(prompt.program_status_change->programs.size(), 1u);
  EXPECT_EQ(prompt.program_status_change->programs[0].id, "done");
}

TEST(FeedOutputBatch, NotificationsAndTitlesOfTheBatchComeBack) {
  BatchFeeder feeder;
  auto outcome = feeder.feed("\x07\x1b]9;build finished\x07\x1b]2;my title\x07");
  EXPECT_EQ(outcome.notification.results.bells, 1u);
  ASSERT_EQ(outcome.notification.results.notifications.size(), 1u);
  EXPECT_EQ(outcome.notification.results.notifications[0].body, "build finished");
  ASSERT_TRUE(outcome.notification.results.title.has_value());
  EXPECT_EQ(outcome.notification.results.title->title, "my title");
  EXPECT_FALSE(outcome.notification.parse_time.has_value());
  // Taken out of the parser: the next batch starts empty.
  EXPECT_TRUE(feeder.feed("x").notification.results.empty());
}

TEST(FeedOutputBatch, ScreenPromptsAreReadOnlyForClaudeAndOnlyWhenTheScreenChanged) {
  const std::string menu =
      "\x1b[2J\x1b[HPick one\r\n\xe2\x9d\xaf 1. Apply\r\n  2. Skip\r\nEnter to confirm \xc2\xb7 "
      "Esc";
  {
    BatchFeeder feeder;
    feeder.tool = AgentToolType::Claude;
    EXPECT_EQ(feeder.feed(menu).screen_prompt, ScreenPrompt::Selection);
    EXPECT_EQ(feeder.feed("").screen_prompt, ScreenPrompt::NotEvaluated);
  }
  {
    BatchFeeder feeder;
    feeder.tool = AgentToolType::Codex;
    EXPECT_EQ(feeder.feed(menu).screen_prompt, ScreenPrompt::NotEvaluated);
  }
}

TEST(ScreenPrompt, PermissionAndSelectionPromptsAreRecognised) {
  const std::pair<std::string, ScreenPrompt> cases[] = {
      {"Bash command\n  rm -rf build\nDo you want to proceed?\n\xe2\x9d\xaf 1. Yes\n"
       "  2. No, and tell Claude what to do differently\n  3. No\nEsc to cancel",
       ScreenPrompt::Permission},
      {"Permission rule Bash(rm:*) requires confirmation for this command.\n"
       "Do you want to proceed?\n 1. Yes\n 2. No\nEsc to cancel",
       ScreenPrompt::Permission},
      {"Do you want to proceed?\n1. Yes\n2. No\nEsc to cancel", ScreenPrompt::None},
      {"Do you want to proceed?\n\xe2\x9d\xaf 1. Yes\n2. No\nEsc to cancel\n"
       "Enter to confirm",
       ScreenPrompt::None},
      {"Do you want to proceed?\n\xe2\x9d\xaf 1. Yes\n  2. No\nEnter to confirm \xc2\xb7 Esc to "
       "cancel",
       ScreenPrompt::Selection},
      {"\xe2\x9d\xaf 1. Apply\n  2. Skip\nEnter to confirm", ScreenPrompt::Selection},
      {"  1. Apply\n  2. Skip\nEnter to confirm", ScreenPrompt::None},
      {"\xe2\x9d\xaf 1. Apply\nEnter to confirm", ScreenPrompt::None},
      {"\xe2\x9d\xaf Yes, allow once\n  No, and tell me\nEnter to confirm",
       ScreenPrompt::Selection},
      {"\xe2\x9d\xaf 256. Big\n  1. Small\nEnter to confirm", ScreenPrompt::None},
      {"", ScreenPrompt::None},
  };
  for (const auto& [screen, prompt] : cases) {
    EXPECT_EQ(detect_screen_prompt(screen), prompt) << screen;
  }
}

}  // namespace
}  // namespace plax
