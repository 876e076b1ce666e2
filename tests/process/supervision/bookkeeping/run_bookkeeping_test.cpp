#include "process/supervision/bookkeeping/run_bookkeeping.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include "db/open_database.hpp"
#include "process/instance/process_output_feed.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

class TrackProcessSession : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO processes (id, project_id, name, command, kind, last_session_id) "
        "  VALUES (4, 1, 'agent', 'claude', 'agent', 'old-session');");
    ASSERT_TRUE(install_pid_tracker_connection(tracker, db.path()).has_value());
  }

  SpawnFacts facts(int64_t process_id, std::optional<int64_t> pid) {
    SpawnFacts spawn;
    spawn.process_id = process_id;
    spawn.pid = pid;
    spawn.pgid = pid;
    spawn.project_path = "/p/one";
    spawn.process_name = "agent";
    spawn.command = "claude";
    return spawn;
  }

  test::TestDatabase db;
  PidTracker tracker;
};

TEST_F(TrackProcessSession, RecordsTheChildAndForgetsTheSavedSession) {
  const int64_t pid = ::getpid();
  ASSERT_TRUE(track_process_session(&tracker, db.handle(), facts(4, pid)).has_value());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM processes WHERE id = 4 AND last_session_id IS NULL"),
            1);
  EXPECT_EQ(db.scalar(fmt::format("SELECT COUNT(*) FROM spawned_processes WHERE pid = {}", pid)),
            1);
}

TEST_F(TrackProcessSession, AMissingRowIsReportedAfterTracking) {
  auto tracked = track_process_session(nullptr, db.handle(), facts(99, std::nullopt));
  ASSERT_FALSE(tracked.has_value());
  EXPECT_EQ(tracked.error(), "Process disappeared while clearing its saved session");
}

class StatusNotices : public testing::Test {
 protected:
  static ProcessInstanceHandle make_instance() {
    ProcessLaunchConfig config;
    config.process_id = 12;
    config.command = "true";
    return new_process_instance_handle(std::move(config));
  }

  ProcessInstanceHandle handle = make_instance();
  std::shared_ptr<terminal::TerminalPatchStreamLock> stream =
      terminal::create_terminal_patch_stream("12");
};

TEST_F(StatusNotices, OneNoticePerAttachedViewerWithThePublishedFrame) {
  auto instance = handle->lock_ignoring_poison();
  EXPECT_TRUE(terminal_status_notices(*instance, *stream, 12, ProcessStatus::Running).empty());
  {
    auto locked = stream->lock_ignoring_poison();
    terminal::set_viewer_cursor(*locked, "b", 1);
    terminal::set_viewer_cursor(*locked, "a", 1);
  }
  auto own = terminal_status_notices(*instance, *stream, 12, ProcessStatus::Running);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].attach_id, "a");
  EXPECT_EQ(own[1].attach_id, "b");
  EXPECT_EQ(own[0].status, "running");
  EXPECT_EQ(own[0].run_epoch, 1u);
  EXPECT_TRUE(own[0].screen_seq.has_value());

  terminal::TerminalDocumentHeader published;
  published.run_epoch = 3;
  published.screen_sequence = 42;
  stream->lock_ignoring_poison()->baseline = published;
  auto sent = terminal_status_notices(*instance, *stream, 12, ProcessStatus::Exited);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].terminal_id, 12);
  EXPECT_EQ(sent[1].run_epoch, 3u);
  EXPECT_EQ(sent[1].screen_seq, 42u);
  EXPECT_EQ(sent[1].status, "exited");
}

TEST_F(StatusNotices, SnapshotRequiredNamesEveryViewerOfTheOldRun) {
  terminal::TerminalDocumentHeader document;
  document.run_epoch = 2;
  document.screen_sequence = 7;
  auto notices = notify_snapshot_required(12, {"x", "y"}, document);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].attach_id, "x");
  EXPECT_EQ(notices[1].attach_id, "y");
  EXPECT_EQ(notices[1].run_epoch, 2u);
  EXPECT_EQ(notices[1].screen_seq, 7u);
  EXPECT_EQ(notices[1].status, "snapshot_required");
}

TEST_F(StatusNotices, LiveTitleNeverWaitsForTheCollector) {
  auto instance = handle->lock_ignoring_poison();
  *instance->last_title->lock_ignoring_poison() = "vim";
  EXPECT_EQ(with_live_process_title(*instance, "fallback").osc_title, "vim");
  {
    auto held = instance->last_title->lock_ignoring_poison();
    EXPECT_EQ(with_live_process_title(*instance, "fallback").osc_title, "fallback");
  }
  instance->last_title->lock_ignoring_poison()->reset();
  EXPECT_FALSE(with_live_process_title(*instance, "fallback").osc_title.has_value());
}

}  // namespace
}  // namespace plax
