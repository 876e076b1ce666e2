#include "process/pty/input_admission/input_write_rules.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace plax {
namespace {

using namespace std::chrono_literals;

const std::string kPaste = "\x1b[200~hello\x1b[201~";

/// Terminal input that answers each write from a script and records what it was given.
class ScriptedInput final : public PtyInputStream {
 public:
  std::deque<PtyWriteOutcome> answers;
  std::vector<std::string> writes;

  PtyWriteOutcome write_all_and_flush(std::string_view bytes, PtyInstant,
                                      const PtyCancellationToken*) override {
    writes.emplace_back(bytes);
    if (answers.empty()) return {};
    PtyWriteOutcome answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

PtyWriteOutcome cancelled_after(uint64_t accepted, bool indeterminate = false) {
  return std::unexpected(pty_write_failure(PtyWriteFailureKind::Cancelled, accepted,
                                           PtyWritePhase::Write, indeterminate));
}

struct RulesFixture : testing::Test {
  std::shared_ptr<PtyWriter> writer = PtyWriter::create(7, 1).value();
  InputWriteRules rules{writer};
  ScriptedInput input;

  std::pair<PtyWriteOutcome, bool> run(std::string payload,
                                       std::shared_ptr<PtyCancellationToken> token = nullptr,
                                       bool completes = false) {
    auto [sender, receiver] = make_pty_reply_channel();
    PtyInputWrite write(std::move(sender), std::move(payload), PtyClock::now() + 10s,
                        std::move(token), completes);
    return rules.run(write, input);
  }
};

TEST_F(RulesFixture, CancelledPasteGetsTheFramingItMissed) {
  struct Case {
    const char* name;
    uint64_t accepted;
    std::string repair;
  };
  const Case cases[] = {
      {"inside the opening marker", 3, "00~\x1b[201~"},
      {"right after the opening marker", 6, "\x1b[201~"},
      {"inside the body", 8, "\x1b[201~"},
      {"inside the closing marker", kPaste.size() - 2, "1~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input = ScriptedInput{};
    input.answers.push_back(cancelled_after(c.accepted));
    auto [outcome, unhealthy] = run(kPaste);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, PtyWriteFailureKind::Cancelled);
    EXPECT_EQ(outcome.error().error.message, "Automated input cancelled");
    EXPECT_FALSE(unhealthy);
    ASSERT_EQ(input.writes.size(), 2u);
    EXPECT_EQ(input.writes[1], c.repair);
  }
}

TEST_F(RulesFixture, IndeterminatePasteProgressCannotBeRepaired) {
  input.answers.push_back(cancelled_after(8, true));
  auto [outcome, unhealthy] = run(kPaste);
  EXPECT_TRUE(unhealthy);
  EXPECT_EQ(input.writes.size(), 1u);
  EXPECT_EQ(outcome.error().error.message,
            "Automated input cancelled; bracketed paste framing could not be recovered (native "
            "paste progress is indeterminate); restart this process before entering more input");
}

TEST_F(RulesFixture, AFailedRepairMakesTheWriterUnhealthy) {
  input.answers.push_back(cancelled_after(8));
  input.answers.push_back(
      std::unexpected(pty_write_failure(PtyWriteFailureKind::Io, 0, PtyWritePhase::Write, false)));
  auto [outcome, unhealthy] = run(kPaste);
  EXPECT_TRUE(unhealthy);
  EXPECT_EQ(outcome.error().kind, PtyWriteFailureKind::Cancelled);
  EXPECT_NE(outcome.error().error.message.find(
                "could not be recovered (failed to write whole PTY input buffer)"),
            std::string::npos);
}

TEST_F(RulesFixture, NoRepairWithoutProgressOrForAPlainText) {
  input.answers.push_back(cancelled_after(0));
  EXPECT_FALSE(run(kPaste).second);
  input.answers.push_back(cancelled_after(3));
  EXPECT_FALSE(run("plain text").second);
  EXPECT_EQ(input.writes.size(), 2u);
}

TEST_F(RulesFixture, ACutOffAutomatedMessageSetsTheMarkerAndSaysSo) {
  auto token = PtyCancellationToken::make(false);
  token->mark_automated_message();
  input.answers.push_back(std::unexpected(
      pty_write_failure(PtyWriteFailureKind::DeadlineExceeded, 4, PtyWritePhase::Write, false)));
  auto [outcome, unhealthy] = run("message", token);
  EXPECT_TRUE(unhealthy);
  EXPECT_EQ(outcome.error().error.message,
            "PTY input delivery deadline exceeded; an interrupted message may remain in the "
            "terminal's prompt; automated input is paused until someone presses Enter in that "
            "terminal or the process restarts");
  EXPECT_EQ(*writer->interrupted_message_marker().lock_ignoring_poison(), token);
}

TEST_F(RulesFixture, AFailureBeforeAnyByteLeavesTheMarkerAlone) {
  auto token = PtyCancellationToken::make(false);
  token->mark_automated_message();
  input.answers.push_back(cancelled_after(0));
  auto [outcome, unhealthy] = run("message", token);
  EXPECT_FALSE(unhealthy);
  EXPECT_EQ(outcome.error().error.message, "Automated input cancelled");
  EXPECT_EQ(*writer->interrupted_message_marker().lock_ignoring_poison(), nullptr);
}

}  // namespace
}  // namespace plax
