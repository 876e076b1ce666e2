#include <gtest/gtest.h>

#include <variant>

#include "process/terminal/edit/screen_ops.hpp"
#include "process/terminal/grid/dirty_rows.hpp"
#include "publication_fixture.hpp"

namespace plax::terminal {
namespace {

using namespace std::chrono_literals;
using testing::row_text;

class ChangePublicationTest : public testing::PublicationFixture {};

template <typename Op>
std::size_t count_ops(const FramePatch& patch) {
  std::size_t n = 0;
  for (const FrameOp& op : patch.ops) n += std::holds_alternative<Op>(op) ? 1 : 0;
  return n;
}

TEST_F(ChangePublicationTest, FirstFrameBecomesTheBaseAndSendsNothing) {
  feed("hello");
  TerminalPublication pub = publish(t0);
  EXPECT_TRUE(pub.outcome.empty());
  EXPECT_TRUE(pub.errors.empty());
  with_stream([](TerminalPatchStreamState& s) {
    ASSERT_TRUE(s.base_frame.has_value());
    EXPECT_EQ(s.base_frame->screen_sequence, 1U);
    EXPECT_EQ(row_text(s.base_frame->frame_rows[0]).substr(0, 5), "hello");
  });
}

TEST_F(ChangePublicationTest, AttachedViewerFollowsByPatchesAndHistoryDeltas) {
  start_with_viewer();
  feed("ls");
  TerminalPublication pub = publish(t0);
  ASSERT_EQ(pub.outcome.patches.size(), 1U);
  const FramePatch& patch = pub.outcome.patches[0];
  EXPECT_EQ(patch.attach_id, "v1");
  EXPECT_EQ(patch.terminal_id, "7");
  EXPECT_EQ(patch.from_screen_seq, 1U);
  EXPECT_EQ(patch.to_screen_seq, 2U);
  EXPECT_EQ(count_ops<frame_op::ReplaceRow>(patch), 1U);
  EXPECT_EQ(count_ops<frame_op::SetCursor>(patch), 1U);
  EXPECT_TRUE(pub.outcome.history_deltas.empty());

  // Five more lines on a four-row screen push the first two into the history.
  feed("\na\nb\nc\nd\ne");
  pub = publish(t0);
  ASSERT_EQ(pub.outcome.history_deltas.size(), 1U);
  const TerminalHistoryDelta& delta = pub.outcome.history_deltas[0];
  EXPECT_EQ(delta.start_line_id, 1U);
  EXPECT_EQ(delta.end_line_id, 2U);
  EXPECT_EQ(delta.history_anchor_line_id, 3U);
  ASSERT_EQ(delta.lines.size(), 2U);
  EXPECT_EQ(delta.lines[0].runs()[0].text, "$ ls");
  ASSERT_EQ(pub.outcome.patches.size(), 1U);
  EXPECT_EQ(count_ops<frame_op::SetHistoryAnchor>(pub.outcome.patches[0]), 1U);
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 2U); });
}

TEST_F(ChangePublicationTest, WithoutViewersHistoryFollowsAndFramesWaitTwoSeconds) {
  feed("$ ");
  publish(t0);  // the base
  const auto base_seq = [&] {
    return with_stream([](TerminalPatchStreamState& s) { return s.base_frame->screen_sequence; });
  };

  feed("\n1\n2\n3\n4\n5");
  EXPECT_TRUE(publish(t0).outcome.empty());
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 2U); });
  with_stream([&](TerminalPatchStreamState& s) {
    EXPECT_TRUE(s.missed_while_detached);
    EXPECT_EQ(s.detached_since, t0);
  });
  EXPECT_EQ(base_seq(), 1U);

  feed("\n6");
  EXPECT_TRUE(publish(t0 + 1900ms).outcome.empty());
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 3U); });
  EXPECT_EQ(base_seq(), 1U);

  feed("\n7");
  EXPECT_TRUE(publish(t0 + 2000ms).outcome.empty());
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 4U); });
  EXPECT_EQ(base_seq(), 4U);
  with_stream([](TerminalPatchStreamState& s) {
    EXPECT_FALSE(s.detached_since.has_value());
    EXPECT_FALSE(s.missed_while_detached);
  });
}

TEST_F(ChangePublicationTest, NewRunRaisesTheGenerationOnceAndEmptiesTheHistoryFirst) {
  start_with_viewer();
  feed("\na\nb\nc\nd");
  publish(t0);
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 1U); });

  {
    auto out = output.lock();
    (*out)->run_epoch = 2;
  }
  feed("\ne\nf");
  publish(t0);
  with_history([](TerminalHistory& h) {
    EXPECT_EQ(h.run_epoch(), 2U);
    EXPECT_EQ(h.history_generation(), 1U);
    EXPECT_EQ(h.retained_count(), 2U);
    EXPECT_EQ(h.first_retained_line_id(), 2U);  // identities are never reused
  });
}

TEST_F(ChangePublicationTest, RebaseWithoutNewLinesRebuildsTheHistoryFromTheGrid) {
  start_with_viewer();
  feed("\na\nb\nc\nd\ne");
  publish(t0);
  {
    auto out = output.lock();
    (*out)->run_epoch = 2;
    ++(*out)->grid.update_count;
  }
  publish(t0);
  const std::uint64_t grid_lines =
      with_grid([](TerminalGrid& g) { return g.primary.history_len(); });
  with_history([&](TerminalHistory& h) {
    EXPECT_EQ(h.run_epoch(), 2U);
    EXPECT_EQ(h.retained_count(), grid_lines);
    EXPECT_EQ(h.history_generation(), 2U);  // the new run, then the rebuild
  });
}

TEST_F(ChangePublicationTest, InvalidatedUpdateIsNeverAppendedButRebuilt) {
  start_with_viewer();
  feed("\na\nb\nc\nd");
  publish(t0);  // line 1 in the history
  with_grid([](TerminalGrid& g) { invalidate_grid(g.primary, GridInvalidationCause::full_reset); });
  feed("\ne\nf");
  ::testing::internal::CaptureStderr();
  publish(t0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[terminal-history-anchor-boundary-collision-prevented]"), std::string::npos);
  const std::uint64_t grid_lines =
      with_grid([](TerminalGrid& g) { return g.primary.history_len(); });
  with_history([&](TerminalHistory& h) {
    EXPECT_EQ(h.history_generation(), 1U);
    EXPECT_EQ(h.retained_count(), grid_lines);
    EXPECT_EQ(h.first_retained_line_id(), 3U);  // identity 2 was skipped
  });
}

TEST_F(ChangePublicationTest, AlternateScreenLinesReachTheHistoryWithoutADelta) {
  start_with_viewer();
  feed("\na\nb\nc\nd\ne");
  with_grid([](TerminalGrid& g) { set_private_mode(g, 1049, true); });
  feed("full screen");
  TerminalPublication pub = publish(t0);
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 2U); });
  EXPECT_TRUE(pub.outcome.history_deltas.empty());
  ASSERT_EQ(pub.outcome.patches.size(), 1U);
  EXPECT_EQ(count_ops<frame_op::SetBufferKind>(pub.outcome.patches[0]), 1U);
}

TEST_F(ChangePublicationTest, SynchronizedOutputHoldsFramesAndKeepsTheirLines) {
  start_with_viewer();
  with_grid([](TerminalGrid& g) { set_private_mode(g, 2026, true); });
  feed("\na\nb\nc");
  EXPECT_TRUE(publish(t0).outcome.empty());
  feed("\nd\ne");
  EXPECT_TRUE(publish(t0).outcome.empty());
  with_stream([](TerminalPatchStreamState& s) {
    ASSERT_TRUE(s.held_header.has_value());
    EXPECT_EQ(s.held_header->screen_sequence, 3U);
    EXPECT_EQ(s.base_frame->screen_sequence, 1U);
  });

  with_grid([](TerminalGrid& g) { set_private_mode(g, 2026, false); });
  feed("f");
  TerminalPublication pub = publish(t0);
  ASSERT_EQ(pub.outcome.patches.size(), 1U);
  EXPECT_EQ(pub.outcome.patches[0].from_screen_seq, 1U);
  EXPECT_EQ(pub.outcome.patches[0].to_screen_seq, 4U);
  // The lines scrolled off inside the block reach the viewer with the released frame.
  ASSERT_EQ(pub.outcome.history_deltas.size(), 1U);
  EXPECT_EQ(pub.outcome.history_deltas[0].start_line_id, 1U);
  EXPECT_EQ(pub.outcome.history_deltas[0].end_line_id, 2U);
  EXPECT_EQ(pub.outcome.history_deltas[0].lines.size(), 2U);
}

TEST_F(ChangePublicationTest, PoisonedStreamLockGivesEmptyOutcomesButHistoryFollows) {
  start_with_viewer();
  stream->lock()->poison();
  feed("\na\nb\nc\nd\ne");
  TerminalPublication pub = publish(t0);
  EXPECT_TRUE(pub.outcome.empty());
  ASSERT_EQ(pub.errors.size(), 1U);
  EXPECT_EQ(pub.errors[0].message(), "Terminal patch stream lock poisoned");
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 2U); });
}

TEST_F(ChangePublicationTest, PoisonedHistoryLockKeepsTheLinesAndFramesStillFlow) {
  start_with_viewer();
  feed("\na\nb\nc\nd\ne");
  publish(t0);  // lines 1..2 stored
  history->lock()->poison();

  feed("\nf\ng");
  TerminalPublication pub = publish(t0);
  ASSERT_EQ(pub.errors.size(), 1U);
  EXPECT_EQ(pub.errors[0].message(), "Terminal history lock poisoned");
  EXPECT_EQ(pub.errors[0].kept_lines, 2U);
  ASSERT_EQ(pub.outcome.patches.size(), 1U);
  EXPECT_EQ(pub.outcome.patches[0].to_screen_seq, 3U);
  EXPECT_EQ(pub.outcome.patches[0].history_generation, 0U);
  EXPECT_EQ(with_grid([](TerminalGrid& g) { return g.primary.pending_lines.size(); }), 2U);

  // Without viewers the pre-pass and the full route keep them too.
  with_stream([](TerminalPatchStreamState& s) { remove_viewer(s, "v1"); });
  feed("\nh");
  pub = publish(t0);
  ASSERT_FALSE(pub.errors.empty());
  EXPECT_EQ(pub.errors[0].kept_lines, 3U);
  pub = publish(t0 + 5s);
  ASSERT_FALSE(pub.errors.empty());
  EXPECT_EQ(with_grid([](TerminalGrid& g) { return g.primary.pending_lines.size(); }), 3U);
  EXPECT_EQ(with_stream([](TerminalPatchStreamState& s) { return s.base_frame->screen_sequence; }),
            4U);
}

TEST_F(ChangePublicationTest, PoisonedOutputLockStoresAHandedOverUpdateInTheHistory) {
  feed("x\na\nb\nc\nd\ne");
  GridHistoryUpdate update =
      with_grid([](TerminalGrid& g) { return take_history_update(g.primary); });
  ASSERT_EQ(update.lines.size(), 2U);
  output.lock()->poison();

  auto doc = build_terminal_document(output, *history, std::move(update));
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "Output lock poisoned");
  EXPECT_EQ(doc.error().kept_lines, 2U);
  with_history([](TerminalHistory& h) {
    const HistoryPage page = read_history_tail(h, 10);
    ASSERT_EQ(page.lines.size(), 2U);
    EXPECT_EQ(page.lines[0].runs()[0].text, "x");
    EXPECT_EQ(page.lines[1].runs()[0].text, "a");
  });

  // An invalidated update carries no lines to keep: the history waits for a rebuild.
  GridHistoryUpdate invalidated;
  invalidated.invalidated = true;
  invalidated.lines.push_back(std::make_shared<const CompactLine>());
  doc = build_terminal_document(output, *history, std::move(invalidated));
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().kept_lines, 0U);
  with_history([](TerminalHistory& h) { EXPECT_EQ(h.retained_count(), 2U); });
}

TEST_F(ChangePublicationTest, DetachedInvalidatedUpdateRebuildsTheHistoryAndTheBase) {
  feed("$ ");
  publish(t0);  // the base, nobody watching
  feed("\na\nb\nc\nd");
  EXPECT_TRUE(publish(t0).outcome.empty());  // "$ " reaches the history as line 1
  with_grid([](TerminalGrid& g) { invalidate_grid(g.primary, GridInvalidationCause::full_reset); });
  feed("\ne\nf");

  ::testing::internal::CaptureStderr();
  TerminalPublication pub = publish(t0 + 100ms);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pub.outcome.empty());
  EXPECT_TRUE(pub.errors.empty());
  // The pre-pass never appends an invalidated update: the history is rebuilt from the
  // grid's scroll-back under a new generation, past the identity the old anchor names.
  with_history([](TerminalHistory& h) {
    EXPECT_EQ(h.history_generation(), 1U);
    EXPECT_EQ(h.retained_count(), 3U);
    EXPECT_EQ(h.first_retained_line_id(), 3U);
  });
  EXPECT_NE(log.find("[terminal-patch-stream-frontier-invalidated-on-history-rebase] "
                     "terminal_id=7 run_epoch=1 screen_seq=3 history_anchor_line_id=Some(6)"),
            std::string::npos)
      << log;
  with_stream([](TerminalPatchStreamState& s) {
    ASSERT_TRUE(s.base_frame.has_value());
    EXPECT_EQ(s.base_frame->screen_sequence, 3U);
    EXPECT_EQ(s.base_frame->history_generation, 1U);
    EXPECT_FALSE(s.missed_while_detached);
    EXPECT_FALSE(s.detached_since.has_value());
  });
}

RenderedRow text_row(std::string text) {
  const auto width = static_cast<std::uint16_t>(text.size());
  return RenderedRow{{LineRun{std::move(text), {}, {}, width}}, false};
}

TEST(IncrementalPatchTest, DirtySetIsTrustedOnlyWhenItMissesNoChange) {
  TerminalPatchStreamState s;
  s.terminal_id = "7";
  ScreenFrameFields fields;
  fields.rows = 3;
  fields.cols = 10;
  fields.screen_sequence = 1;
  const std::vector<RenderedRow> before{text_row("a"), text_row("b"), text_row("c")};
  auto [base_rows, base_digests] = share_frame_rows(before);
  s.base_frame = header_from_fields("7", fields, base_rows, base_digests, 1, std::nullopt, 0);
  attach_viewer(s, "v1");

  const auto replaced_rows = [](const TerminalPatchOutcome& out) {
    std::vector<std::uint16_t> rows;
    for (const FrameOp& op : out.patches.at(0).ops) {
      if (const auto* r = std::get_if<frame_op::ReplaceRow>(&op)) rows.push_back(r->row);
    }
    return rows;
  };
  RowBitSet dirty = RowBitSet::for_rows(3);
  dirty.set(1);

  // Row 2 changed but is not marked: the set is ignored and every row compared.
  fields.screen_sequence = 2;
  std::vector<RenderedRow> now{text_row("a"), text_row("X"), text_row("Y")};
  auto out = build_incremental_frame_patch(
      s, std::nullopt, FrameDescriptor{std::nullopt, fields, "7", now, 1, 0, &dirty});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(replaced_rows(*out), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(testing::row_text(s.base_frame->frame_rows[2]), "Y");

  // A held frame closes the fast route and the delta comes back.
  s.held_header = *s.base_frame;
  fields.screen_sequence = 3;
  HistoryDelta delta;
  delta.kind = HistoryDeltaKind::omitted;
  auto refused = build_incremental_frame_patch(
      s, delta, FrameDescriptor{std::nullopt, fields, "7", now, 1, 0, nullptr});
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().history_delta.has_value());
  EXPECT_EQ(refused.error().history_delta->kind, HistoryDeltaKind::omitted);
}

class RecordingRegistry : public PatchOutcomeReceiver {
 public:
  bool deliver(std::string_view, std::string_view attach_id, PatchOutcomeItem item) override {
    if (attach_id != "v1") return false;
    items.push_back(std::move(item));
    return true;
  }
  std::vector<PatchOutcomeItem> items;
};

TEST_F(ChangePublicationTest, FanOutHandsItemsToCurrentViewersOnly) {
  start_with_viewer("v1");
  with_stream([](TerminalPatchStreamState& s) { attach_viewer(s, "v2"); });
  feed("\na\nb\nc\nd");
  TerminalPublication pub = publish(t0);
  ASSERT_EQ(pub.outcome.patches.size(), 2U);
  RecordingRegistry registry;
  EXPECT_EQ(hand_out_patch_outcome(registry, "7", std::move(pub.outcome)), 2U);
  ASSERT_EQ(registry.items.size(), 2U);
  EXPECT_TRUE(std::holds_alternative<TerminalHistoryDelta>(registry.items[0]));
  EXPECT_TRUE(std::holds_alternative<FramePatch>(registry.items[1]));
}

}  // namespace
}  // namespace plax::terminal
