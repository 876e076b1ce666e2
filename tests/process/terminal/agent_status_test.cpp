#include "process/terminal/agent_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/terminal/agent_status_scanner.hpp"
#include "process/terminal/edit/terminal_event.hpp"
#include "process/terminal/grid/terminal_grid.hpp"
#include "vt/base64.hpp"

namespace plax::terminal {
namespace {

struct CollectingSink final : TerminalEventSink {
  std::vector<TerminalEvent> events;
  void deliver_event(TerminalEvent event) override { events.push_back(std::move(event)); }
};

AgentStatusEvent report(std::string payload) {
  const std::size_t total = payload.size() + 8;  // ESC ] 7501 ; ... BEL
  return AgentStatusEvent{AgentStatusEvent::Report{std::move(payload), total}};
}

class AgentStatusTest : public ::testing::Test {
 protected:
  AgentStatusTable table;
  void apply(std::string payload) { apply_agent_status_event(table, nullptr, report(payload)); }
  const AgentStatusRecord* entry(const std::string& key) const {
    auto it = table.entries.find(key);
    return it == table.entries.end() ? nullptr : &it->second;
  }
};

TEST_F(AgentStatusTest, WorkingReportIsStoredUnderItsIdWithProgress) {
  apply("state=working:id=build/step-1:progress=40");
  const AgentStatusRecord* e = entry("build/step-1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->state, AgentStatusState::working);
  EXPECT_EQ(e->progress, 40);
  EXPECT_EQ(e->id, "build/step-1");
  EXPECT_EQ(e->sequence, 1U);
  EXPECT_EQ(table.last_sequence, 1U);
  EXPECT_EQ(table.generation, 1U);
  EXPECT_EQ(table.reports_accepted, 1U);
  EXPECT_EQ(table.reports_settled, 0U);
}

TEST_F(AgentStatusTest, ClearWithIdRemovesTheSubtreeOnly) {
  apply("state=working:id=build");
  apply("state=working:id=build/step-1");
  apply("state=idle:id=builder");
  apply(" id = build : state = clear ");
  EXPECT_EQ(entry("build"), nullptr);
  EXPECT_EQ(entry("build/step-1"), nullptr);
  EXPECT_NE(entry("builder"), nullptr);
  EXPECT_EQ(table.clears, 1U);
  EXPECT_EQ(table.generation, 4U);
  // Clearing an id that matches nothing leaves the generation alone.
  apply("state=clear:id=nothing");
  EXPECT_EQ(table.generation, 4U);
  apply("state=clear");
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(table.clears, 3U);
}

TEST_F(AgentStatusTest, FieldRulesTable) {
  struct Case {
    const char* payload;
    bool stored;
    std::string key;
    AgentBlockedKind kind;
    std::optional<std::uint8_t> progress;
  };
  const std::vector<Case> cases = {
      {"state=blocked:kind=question", true, "", AgentBlockedKind::question, std::nullopt},
      {"state=working:kind=question", true, "", AgentBlockedKind::none, std::nullopt},
      {"state=blocked:kind=shrug", true, "", AgentBlockedKind::none, std::nullopt},
      {"state=working:progress=101", true, "", AgentBlockedKind::none, std::nullopt},
      {"state=working:progress=7", true, "", AgentBlockedKind::none, 7},
      {"state=working:progress=0100", true, "", AgentBlockedKind::none, std::nullopt},
      {"state=done:progress=50", true, "", AgentBlockedKind::none, std::nullopt},
      {"id=a b:state=idle", true, "", AgentBlockedKind::none, std::nullopt},
      {"state=idle:id=", false, "", AgentBlockedKind::none, std::nullopt},
      {"state=idle:id=a//b", false, "", AgentBlockedKind::none, std::nullopt},
      {"state=idle:id=a/b/c/d/e/f/g/h/i", false, "", AgentBlockedKind::none, std::nullopt},
      {"state=idle:id=a/b/c/d/e/f/g/h", true, "a/b/c/d/e/f/g/h", AgentBlockedKind::none,
       std::nullopt},
      {"state=idle:id=a,b", false, "", AgentBlockedKind::none, std::nullopt},
      {"state=sleeping", false, "", AgentBlockedKind::none, std::nullopt},
      {"id=x", false, "", AgentBlockedKind::none, std::nullopt},
      {"state=idle:state=error", true, "", AgentBlockedKind::none, std::nullopt},
      {"state=idle:abcdefghijklmnopq=1", false, "", AgentBlockedKind::none, std::nullopt},
      {"state=idle:abcdefghijklmnopq=a b", true, "", AgentBlockedKind::none, std::nullopt},
      {"state=idle:Key=1:noequals:=v", true, "", AgentBlockedKind::none, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    AgentStatusTable fresh;
    apply_agent_status_event(fresh, nullptr, report(c.payload));
    if (!c.stored) {
      EXPECT_TRUE(fresh.entries.empty());
      EXPECT_EQ(fresh.reports_rejected, 1U);
      continue;
    }
    ASSERT_EQ(fresh.entries.count(c.key), 1U);
    const AgentStatusRecord& e = fresh.entries.at(c.key);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.progress, c.progress);
    EXPECT_EQ(fresh.reports_rejected, 0U);
  }
}

TEST_F(AgentStatusTest, LaterDuplicateKeyWins) {
  apply("state=idle:state=error");
  EXPECT_EQ(entry("")->state, AgentStatusState::error);
  EXPECT_EQ(table.reports_settled, 1U);
}

TEST_F(AgentStatusTest, MessageAndTitleAreDecodedAndChecked) {
  apply("state=working:id=t:msg=" + vt::encode_base64("compiling 3/7") +
        ":title=" + vt::encode_base64("Build") + ":app=cargo-x");
  const AgentStatusRecord* e = entry("t");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->msg, "compiling 3/7");
  EXPECT_EQ(e->title, "Build");
  EXPECT_EQ(e->app, "cargo-x");

  const std::vector<std::string> rejected = {
      "state=idle:msg=" + vt::encode_base64("two\nlines"),
      "state=idle:msg=" + vt::encode_base64("c1 \xC2\x85"),
      "state=idle:msg=" + vt::encode_base64("\xFF\xFE"),
      "state=idle:msg=Zm9v=",
      "state=idle:msg=Zm9=",  // non-canonical
      "state=idle:title=" + vt::encode_base64(std::string(193, 'x')),
      "state=idle:msg=" + vt::encode_base64(std::string(2049, 'x')),
      "state=idle:app=" + std::string(33, 'a'),
  };
  for (const std::string& payload : rejected) {
    SCOPED_TRACE(payload);
    AgentStatusTable fresh;
    apply_agent_status_event(fresh, nullptr, report(payload));
    EXPECT_TRUE(fresh.entries.empty());
    EXPECT_EQ(fresh.reports_rejected, 1U);
  }
  // An app with characters outside its alphabet is dropped, not rejected.
  AgentStatusTable fresh;
  apply_agent_status_event(fresh, nullptr, report("state=idle:app=a/b"));
  ASSERT_EQ(fresh.entries.size(), 1U);
  EXPECT_FALSE(fresh.entries.begin()->second.app.has_value());
}

TEST_F(AgentStatusTest, DecodeStatusTextReportsItsFailureCode) {
  EXPECT_EQ(decode_status_text("QUJD", 8, 3).text, "ABC");
  EXPECT_EQ(decode_status_text("QUJD", 3, 3).error, StatusTextError::too_long);
  EXPECT_EQ(decode_status_text("QUJD", 8, 2).error, StatusTextError::too_long);
  EXPECT_EQ(decode_status_text("QU*D", 8, 8).error, StatusTextError::not_base64);
  EXPECT_EQ(decode_status_text(vt::encode_base64("\xC3"), 8, 8).error, StatusTextError::not_utf8);
  EXPECT_EQ(decode_status_text(vt::encode_base64("a\x7F"), 8, 8).error,
            StatusTextError::control_character);
}

TEST_F(AgentStatusTest, OversizedReportIsRejectedUnparsed) {
  apply_agent_status_event(table, nullptr,
                           AgentStatusEvent{AgentStatusEvent::Report{"state=idle", 4097}});
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(table.reports_rejected, 1U);
}

TEST_F(AgentStatusTest, The257thIdEvictsTheOldestStoredReport) {
  for (int i = 0; i < 256; ++i) apply("state=done:id=k" + std::to_string(i));
  // Refreshing k0 makes k1 the oldest; a report for an existing id never evicts.
  apply("state=working:id=k0");
  EXPECT_EQ(table.entries.size(), 256U);
  apply("state=idle:id=new");
  EXPECT_EQ(table.entries.size(), 256U);
  EXPECT_EQ(entry("k1"), nullptr);
  EXPECT_NE(entry("k0"), nullptr);
  EXPECT_NE(entry("new"), nullptr);
}

TEST_F(AgentStatusTest, PromptStartKeepsOnlySettledEndStates) {
  apply("state=done:id=a");
  apply("state=error:id=b");
  const std::uint64_t generation = table.generation;
  apply_agent_status_event(table, nullptr, AgentStatusEvent{AgentStatusEvent::PromptStart{}});
  EXPECT_EQ(table.generation, generation);
  apply("state=idle:id=c");
  apply("state=working:id=d");
  apply("state=blocked:id=e");
  apply_agent_status_event(table, nullptr, AgentStatusEvent{AgentStatusEvent::PromptStart{}});
  EXPECT_EQ(table.entries.size(), 2U);
  EXPECT_NE(entry("a"), nullptr);
  EXPECT_NE(entry("b"), nullptr);
  EXPECT_EQ(table.prompt_starts, 2U);
}

TEST_F(AgentStatusTest, ResetEmptiesAndRaisesGenerationOnlyWhenNotEmpty) {
  apply_agent_status_event(table, nullptr, AgentStatusEvent{AgentStatusEvent::Reset{}});
  EXPECT_EQ(table.generation, 0U);
  apply("state=idle");
  apply_agent_status_event(table, nullptr, AgentStatusEvent{AgentStatusEvent::Reset{}});
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(table.generation, 2U);
  EXPECT_EQ(table.resets, 2U);
}

TEST_F(AgentStatusTest, GenerationSkipsZero) {
  table.generation = UINT64_MAX;
  apply("state=idle");
  EXPECT_EQ(table.generation, 1U);
}

TEST(AgentStatusScannerTest, FindsEventsAcrossChunksInOrder) {
  CollectingSink sink;
  TerminalGrid grid(4, 20);
  AgentStatusTable& table = agent_status_table(grid);
  AgentStatusScanner scanner;
  std::vector<AgentStatusEvent> events;
  const std::string output =
      "text\x1b]7501;state=working:id=x\x07"
      "\x1b]7501;?\x1b\\"
      "\x1b]7501;?\x07"
      "\x1b]133;A;cl=m\x07"
      "\x1b]133;B\x07"
      "\x1b]75012;state=idle\x07"
      "\x1b]2;title\x07"
      "\x1b(c\x1b"
      "c";
  // Fed one byte at a time, the scanner must find the same events as fed whole.
  for (char c : output) {
    scanner.scan(std::span(reinterpret_cast<const std::uint8_t*>(&c), 1), events);
  }
  AgentStatusScanner whole_scanner;
  std::vector<AgentStatusEvent> whole;
  whole_scanner.scan(std::span(reinterpret_cast<const std::uint8_t*>(output.data()), output.size()),
                     whole);
  ASSERT_EQ(whole.size(), events.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].payload.index(), events[i].payload.index()) << i;
  }
  ASSERT_EQ(events.size(), 5U);
  EXPECT_EQ(std::get<AgentStatusEvent::Report>(whole[0].payload).total_length,
            std::get<AgentStatusEvent::Report>(events[0].payload).total_length);
  const auto* r = std::get_if<AgentStatusEvent::Report>(&events[0].payload);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->payload, "state=working:id=x");
  EXPECT_EQ(r->total_length, 8U + r->payload.size());
  EXPECT_EQ(std::get<AgentStatusEvent::Query>(events[1].payload).terminator, 0);
  EXPECT_EQ(std::get<AgentStatusEvent::Query>(events[2].payload).terminator, 1);
  EXPECT_TRUE(std::holds_alternative<AgentStatusEvent::PromptStart>(events[3].payload));
  EXPECT_TRUE(std::holds_alternative<AgentStatusEvent::Reset>(events[4].payload));

  for (const AgentStatusEvent& e : events) apply_agent_status_event(table, &sink, e);
  ASSERT_EQ(sink.events.size(), 2U);
  EXPECT_EQ(sink.events[0].kind(), TerminalEvent::Kind::status_query);
  EXPECT_EQ(std::get<TerminalEvent::StatusQuery>(sink.events[0].payload).terminator, 0);
  EXPECT_EQ(std::get<TerminalEvent::StatusQuery>(sink.events[1].payload).terminator, 1);
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(table.resets, 1U);
}

TEST(AgentStatusScannerTest, LongReportIsMeasuredButNotBuffered) {
  AgentStatusScanner scanner;
  std::vector<AgentStatusEvent> events;
  const std::string output = "\x1b]7501;state=idle:" + std::string(10000, 'x') + "\x07";
  scanner.scan(std::span(reinterpret_cast<const std::uint8_t*>(output.data()), output.size()),
               events);
  ASSERT_EQ(events.size(), 1U);
  const auto& r = std::get<AgentStatusEvent::Report>(events[0].payload);
  EXPECT_EQ(r.payload.size(), kAgentStatusMaxReportBytes);
  EXPECT_EQ(r.total_length, output.size());
  AgentStatusTable table;
  apply_agent_status_event(table, nullptr, events[0]);
  EXPECT_EQ(table.reports_rejected, 1U);
}

}  // namespace
}  // namespace plax::terminal
