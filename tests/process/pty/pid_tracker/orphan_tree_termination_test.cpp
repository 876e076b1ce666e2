#include "process/pty/pid_tracker/orphan_tree_termination.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "db/open_database.hpp"
#include "db/spawned_processes.hpp"
#include "platform/child_process.hpp"
#include "platform/pidfd_process.hpp"
#include "process/pty/pid_tracker/launch_identity_capture.hpp"
#include "process/pty/pid_tracker/tracked_process_classification.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

/// A shell that starts a grandchild in a session of its own and then sleeps itself:
/// a process tree whose grandchild has left the root's process group.
struct ShellTree {
  platform::ChildProcess root;
  pid_t grandchild = 0;
};

std::optional<ShellTree> start_shell_tree() {
  platform::ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "setsid sleep 30 & echo $!; exec sleep 30"};
  command.stdout_mode = platform::StdioMode::Pipe;
  auto child = platform::ChildProcess::spawn(command);
  if (!child) return std::nullopt;
  platform::UniqueFd out = child->take_stdout();
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  if (line.empty()) return std::nullopt;
  return ShellTree{std::move(*child), std::stoi(line)};
}

/// A pid that no process holds now: a child that has ended and been reaped.
pid_t dead_pid() {
  platform::ChildCommand command;
  command.program = "/bin/true";
  auto child = platform::ChildProcess::spawn(command);
  pid_t pid = child->pid();
  (void)child->reap();
  return pid;
}

class OrphanTreeTermination : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_pid_tracker_connection(tracker, db.path()));
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '/p/one');"
        "INSERT INTO processes (id, project_id, name, command) VALUES (1, 1, 'web', 'sleep');");
    auto started = start_shell_tree();
    ASSERT_TRUE(started);
    tree.emplace(std::move(*started));
    // Held from here on, so the grandchild can be checked (and cleaned up) exactly.
    auto held = platform::PidfdProcess::open(tree->grandchild);
    ASSERT_TRUE(held);
    grandchild.emplace(std::move(*held));
  }

  void TearDown() override {
    if (grandchild) (void)grandchild->send_signal(SIGKILL);
  }

  /// Registers the root the way a launch does, as recorded by host `owner`; returns the row id.
  int64_t track_root(int64_t owner, std::optional<uint64_t> creation_shift = std::nullopt) {
    SpawnedProcessRegistration registration;
    registration.process_id = 1;
    registration.pid = tree->root.pid();
    registration.pgid = tree->root.pid();
    registration.project_path = "/p/one";
    registration.process_name = "web";
    registration.command = "sleep";
    registration.launch_identity = capture_launch_identity(tree->root.pid());
    EXPECT_TRUE(registration.launch_identity);
    if (creation_shift) registration.launch_identity->creation_file_time += *creation_shift;
    auto recorded = tracker.with_connection([&](sqlite::Connection& connection) {
      return record_spawned_process(connection, registration, owner);
    });
    EXPECT_TRUE(recorded) << recorded.error().display();
    return db.scalar("SELECT MAX(id) FROM spawned_processes");
  }

  bool root_alive() { return !tree->root.try_wait().value().has_value(); }
  int64_t rows() { return db.scalar("SELECT COUNT(*) FROM spawned_processes"); }

  test::TestDatabase db;
  PidTracker tracker;
  std::optional<ShellTree> tree;
  std::optional<platform::PidfdProcess> grandchild;
};

TEST_F(OrphanTreeTermination, TheTreeOfADeadHostIsKilledWholeAndItsRowRemoved) {
  const int64_t id = track_root(dead_pid());
  auto orphans = list_orphaned_processes(tracker);
  ASSERT_TRUE(orphans) << orphans.error().display();
  ASSERT_EQ(orphans->size(), 1u);
  EXPECT_EQ((*orphans)[0].id, id);
  EXPECT_TRUE((*orphans)[0].is_running);

  const std::vector<int64_t> ids{id};
  auto killed = kill_orphan_process_tree(tracker, ids);
  ASSERT_TRUE(killed) << killed.error().display();
  EXPECT_EQ(*killed, 1u);
  EXPECT_TRUE(grandchild->wait_for_exit(std::chrono::steady_clock::now() + 5s).value());
  EXPECT_TRUE(tree->root.wait_for_exit(5000ms).value());
  EXPECT_EQ(rows(), 0);
}

TEST_F(OrphanTreeTermination, RowsOfLiveHostsAreNeitherListedNorTouched) {
  // This host's own managed row, and a row of another live host (the grandchild
  // stands in for it).
  const int64_t own = track_root(::getpid());
  const int64_t foreign = track_root(tree->grandchild);
  auto orphans = list_orphaned_processes(tracker);
  ASSERT_TRUE(orphans) << orphans.error().display();
  EXPECT_TRUE(orphans->empty());

  const std::vector<int64_t> ids{own, foreign};
  auto killed = kill_orphan_process_tree(tracker, ids);
  ASSERT_TRUE(killed) << killed.error().display();
  EXPECT_EQ(*killed, 0u);
  EXPECT_TRUE(root_alive());
  EXPECT_FALSE(grandchild->has_exited());
  EXPECT_EQ(rows(), 2);
}

TEST_F(OrphanTreeTermination, AProcessThatIsNotTheRecordedOneIsNeverKilled) {
  struct Case {
    const char* name;
    std::optional<uint64_t> creation_shift;
    std::string spawned_at_override;
    std::optional<std::string> refusal;
    int64_t rows_left;
  };
  const std::vector<Case> cases = {
      // The pid was recorded for a process created a second later: not running, so only
      // the row goes.
      {"other second", 10'000'000ULL, "", std::nullopt, 0},
      // The same second but not the same instant: the exact check refuses.
      {"other instant", 1ULL, "",
       "Native process creation identity changed; no cleanup issued "
       "for this tree",
       1},
      {"legacy row", std::nullopt, "2025-01-01 00:00:00",
       "Creation identity lacks full precision; leave running or dismiss this legacy record", 1},
  };
  for (const Case& c : cases) {
    db.exec("DELETE FROM spawned_processes");
    const int64_t id = track_root(dead_pid(), c.creation_shift);
    if (!c.spawned_at_override.empty()) {
      db.exec(fmt::format("UPDATE spawned_processes SET spawned_at = '{}'", c.spawned_at_override));
    }
    const std::vector<int64_t> ids{id};
    auto killed = kill_orphan_process_tree(tracker, ids);
    if (c.refusal) {
      ASSERT_FALSE(killed) << c.name;
      EXPECT_EQ(killed.error().display(),
                "Orphan cleanup refused before termination; tracking retained. " + *c.refusal)
          << c.name;
    } else {
      ASSERT_TRUE(killed) << c.name << ": " << killed.error().display();
      EXPECT_EQ(*killed, 0u) << c.name;
    }
    EXPECT_TRUE(root_alive()) << c.name;
    EXPECT_FALSE(grandchild->has_exited()) << c.name;
    EXPECT_EQ(rows(), c.rows_left) << c.name;
  }
}

TEST(ProcessIdentity, IsReadThroughTheSameSourceAsTheLaunchCapture) {
  auto identity = open_process_identity(::getpid());
  ASSERT_TRUE(identity) << identity.error();
  auto captured = capture_launch_identity(::getpid());
  ASSERT_TRUE(captured);
  EXPECT_EQ(identity->creation_file_time, captured->creation_file_time);
  EXPECT_EQ(identity->ppid, ::getppid());

  auto gone = open_process_identity(dead_pid());
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("Cannot verify process handle: ")) << gone.error();
}

}  // namespace
}  // namespace plax
