#include "process/instance/ready_idle_tracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plax {
namespace {

using namespace std::chrono_literals;

struct Harness {
  std::vector<std::string> traces;
  std::vector<DispatchCandidate> dispatched;
  ReadyIdleTracker tracker{[] { return ReadyClock::duration(30s); },
                           [this](std::string_view t) { traces.emplace_back(t); }};
  ReadyClock::time_point t0 = ReadyClock::time_point{} + 1000s;

  // One evaluation and dispatch pass at t0 + offset.
  std::vector<DispatchCandidate> pass(ReadyClock::duration offset) {
    const ReadyEvaluation e = tracker.evaluate(t0 + offset);
    const std::size_t before = dispatched.size();
    tracker.dispatch(
        e.candidates, [] { return false; },
        [this](const DispatchCandidate& c) {
          dispatched.push_back(c);
          return DispatchHold{};
        });
    return {dispatched.begin() + static_cast<std::ptrdiff_t>(before), dispatched.end()};
  }
  int count(std::string_view needle) const {
    int n = 0;
    for (const std::string& t : traces) n += t.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST(ReadyIdleTrackerTest, OutputBeforeInputIsNeverDispatched) {
  Harness h;
  h.tracker.note_ready_tracker_output(7, h.t0);
  h.tracker.note_ready_tracker_output(7, h.t0 + 1s);
  EXPECT_TRUE(h.pass(60s).empty());
  EXPECT_EQ(h.count("suppress: process_id=7 reason=output_before_human_input"), 1);
}

TEST(ReadyIdleTrackerTest, OneIdleDispatchPerGenerationAfterTheQuietWindow) {
  Harness h;
  h.tracker.arm_input_ready_tracker(1);
  EXPECT_EQ(h.count("arm: process_id=1 next_output_generation=1"), 1);
  h.tracker.note_ready_tracker_output(1, h.t0);
  h.tracker.note_ready_tracker_output(1, h.t0 + 500ms);

  const ReadyEvaluation early = h.tracker.evaluate(h.t0 + 1500ms);
  EXPECT_TRUE(early.candidates.empty());
  ASSERT_TRUE(early.wake_at.has_value());
  EXPECT_EQ(*early.wake_at, h.t0 + 4500ms);
  EXPECT_EQ(h.count("reason=waiting_for_quiet_window idle_ms=1000 remaining_ms=3000"), 1);
  h.tracker.evaluate(h.t0 + 2s);
  EXPECT_EQ(h.count("waiting_for_quiet_window"), 1);  // traced once per generation

  const auto idle = h.pass(4500ms);
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].reason, ReadyDispatchReason::idle_quiet_window);
  EXPECT_EQ(idle[0].generation, 2u);
  EXPECT_EQ(idle[0].elapsed, 4s);
  EXPECT_EQ(h.count("dispatch: process_id=1 generation=2 reason=idle_quiet_window elapsed_ms=4000"),
            1);
  EXPECT_TRUE(h.pass(60s).empty());
}

TEST(ReadyIdleTrackerTest, OutputAfterACandidateMakesItStale) {
  Harness h;
  h.tracker.arm_input_ready_tracker(3);
  h.tracker.note_ready_tracker_output(3, h.t0);
  const ReadyEvaluation e = h.tracker.evaluate(h.t0 + 5s);
  ASSERT_EQ(e.candidates.size(), 1u);
  h.tracker.note_ready_tracker_output(3, h.t0 + 5100ms);
  int sunk = 0;
  h.tracker.dispatch(
      e.candidates, [] { return false; },
      [&](const DispatchCandidate&) {
        ++sunk;
        return DispatchHold{};
      });
  EXPECT_EQ(sunk, 0);
  EXPECT_EQ(h.count("suppress: process_id=3 generation=1 reason=stale_ready_dispatch "
                    "dispatch_reason=idle_quiet_window"),
            1);
}

TEST(ReadyIdleTrackerTest, ContinuousOutputForTheBusyWindowDispatchesBusyOnce) {
  Harness h;
  h.tracker.arm_input_ready_tracker(2);
  // A burst, a gap of 4 s that starts a new burst, then output every second.
  h.tracker.note_ready_tracker_output(2, h.t0);
  ReadyClock::duration at = 4s;
  std::vector<DispatchCandidate> busy;
  for (; at <= 40s; at += 1s) {
    h.tracker.note_ready_tracker_output(2, h.t0 + at);
    for (const DispatchCandidate& c : h.pass(at + 500ms)) busy.push_back(c);
  }
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0].reason, ReadyDispatchReason::busy_activity_window);
  EXPECT_EQ(busy[0].elapsed, 30500ms);  // the burst started at the output after the gap
  ASSERT_TRUE(h.tracker.entry(2).has_value());
  EXPECT_EQ(h.tracker.entry(2)->activity_start, h.t0 + 34s + 500ms);  // restarted

  h.tracker.set_fixed_window(true);
  for (; at <= 60s; at += 1s) {
    h.tracker.note_ready_tracker_output(2, h.t0 + at);
    EXPECT_TRUE(h.pass(at + 500ms).empty());
  }
}

TEST(ReadyIdleTrackerTest, StoppedOrClosedTrackingDispatchesNothing) {
  Harness h;
  h.tracker.arm_input_ready_tracker(4);
  h.tracker.note_ready_tracker_output(4, h.t0);
  const ReadyEvaluation e = h.tracker.evaluate(h.t0 + 5s);
  h.tracker.dispatch(
      e.candidates, [] { return false; },
      [](const DispatchCandidate&) {
        return DispatchHold{DispatchHold::Kind::stopped, {}};
      });
  h.tracker.note_ready_tracker_output(4, h.t0 + 6s);
  EXPECT_TRUE(h.tracker.evaluate(h.t0 + 20s).candidates.empty());

  h.tracker.close();
  h.tracker.arm_input_ready_tracker(5);
  EXPECT_FALSE(h.tracker.entry(5).has_value());
}

TEST(ReadyIdleTrackerTest, WakeBeforeTheWaitIsNotLost) {
  Harness h;
  h.tracker.arm_input_ready_tracker(1);
  EXPECT_TRUE(h.tracker.wait_for_wake(ReadyClock::now()));
  EXPECT_FALSE(h.tracker.wait_for_wake(ReadyClock::now()));
}

}  // namespace
}  // namespace plax
