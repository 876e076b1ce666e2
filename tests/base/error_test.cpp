#include "error.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace plax {
namespace {

TEST(AppError, DisplaysEachVariantWithItsFixedText) {
  using E = AppError;
  const std::vector<std::pair<AppError, std::string>> cases = {
      {E::Io{"disk full"}, "IO error: disk full"},
      {E::Yaml{"bad indent"}, "YAML parse error: bad indent"},
      {E::ConfigNotFound{"/p/plax.yml"}, "Config not found: /p/plax.yml"},
      {E::ProjectNotFound{"7"}, "Project not found: 7"},
      {E::ProcessNotFound{"9"}, "Process not found: 9"},
      {E::ProcessAlreadyRunning{"web"}, "Process already running: web"},
      {E::Network{"down"}, "Network error: down"},
      {E::Update{"u"}, "Update error: u"},
      {E::Migration{"m"}, "Migration error: m"},
      {E::Feedback{"f"}, "Feedback error: f"},
      {E::Database{"locked"}, "Database error: locked"},
      {E::TerminalRunEpochMismatch{"t-1", 3, 4},
       "Terminal t-1 run epoch mismatch: expected 3, got 4"},
      {E::TerminalInputQueueFull{"t", 1, 99}, "PTY input queue is full"},
      {E::AgentInputDeferred{"program_blocked"}, "Automated input deferred: program_blocked"},
      {E::AgentInputUnsupported{"code", "Bracketed paste is off"}, "Bracketed paste is off"},
      {E::TerminalHumanOperationRejected{"writer_replaced", 0, true},
       "Human input operation rejected: writer_replaced"},
      {E::AgentInputUncertain{},
       "Automated input paused after an incomplete delivery; it resumes once someone presses "
       "Enter in that terminal or the process restarts"},
      {E::TerminalInputDeadlineExceeded{true}, "PTY input delivery deadline exceeded"},
      {E::TerminalInputRunClosed{}, "PTY input run is closed"},
      {E::TerminalInputRunUnhealthy{},
       "PTY input run is unhealthy; restart this process before entering more input"},
      {E::InputDeliveredBookkeepingIndeterminate{},
       "PTY input was delivered, but bookkeeping is indeterminate; retry is unsafe"},
      {E::partially_delivered(5, E::PartialDeliveryCause::LaterSegmentFailed,
                              E::AgentInputDeferred{"program_blocked"}),
       "PTY input operation was partially delivered; retry is unsafe: Automated input deferred: "
       "program_blocked"},
      {E::TerminalResizeBusy{"busy"}, "busy"},
      {E::Other{"plain"}, "plain"},
  };
  ASSERT_EQ(cases.size(), std::variant_size_v<AppError::Variant>);
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text) << error.variant_name();
}

TEST(AppError, KeepsPayloadsAndNames) {
  AppError error = AppError::partially_delivered(
      12, AppError::PartialDeliveryCause::FlushFailedAfterProgress, AppError::Other{"x"});
  ASSERT_TRUE(error.is<AppError::InputPartiallyDelivered>());
  const auto* partial = error.get_if<AppError::InputPartiallyDelivered>();
  EXPECT_EQ(partial->delivered_bytes_at_least, 12u);
  EXPECT_EQ(partial_delivery_cause_code(partial->cause), "flush_failed_after_progress");
  EXPECT_EQ(partial->nested_error->variant_name(), "Other");
  EXPECT_EQ(error.variant_name(), "InputPartiallyDelivered");
  EXPECT_EQ(bookkeeping_condition_code(
                AppError::BookkeepingCondition::ProcessInstanceAndAttentionActivityPoisoned),
            "process_instance_and_attention_activity_poisoned");
}

}  // namespace
}  // namespace plax
