#include "ops/deletion/ordinary_deletion_steps.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "db/open_database.hpp"
#include "ops/deletion/deletion_yml_step.hpp"
#include "ops/deletion/ordinary_deletion_op.hpp"
#include "ops/deletion/test_removal_runtime.hpp"
#include "project_config/project_yml_file.hpp"
#include "project_config/project_yml_hash.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

// Project 1 lives in a temp folder whose plax.yml lists "web" and "db". Process 7 ("web",
// in plax.yml) runs as a real /bin/sh child and is tracked under that child's pid and under
// a pid that has already ended; it has chat sessions under both keys and chat-thread rows.
// Two MCP sessions are bound to it: s1 only to it, s2 also to process 8, which lives on.
struct DeletionScene {
  void SetUp() {
    ASSERT_TRUE(install_pid_tracker_connection(tracker, db.path()));
    folder = db.dir().path() / "project";
    std::filesystem::create_directories(folder);
    PlaxConfig config;
    config.add_process("web", ProcessConfig{.command = "npm start"});
    config.add_process("db", ProcessConfig{.command = "pg"});
    ASSERT_TRUE(write_project_yml(folder, config, false));

    auto ended = platform::ChildProcess::spawn({.program = "/bin/true"});
    ASSERT_TRUE(ended);
    const int32_t ended_pid = ended->pid();
    ASSERT_TRUE(ended->reap());
    auto child = platform::ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "sleep 30"}});
    ASSERT_TRUE(child) << child.error().message;
    live_pid = child->pid();
    runtime.children.emplace(7, std::move(*child));
    runtime.sessions = {{"s1", 7, std::nullopt}, {"s2", 7, 8}};

    db.exec(fmt::format(
        "INSERT INTO projects (id, name, path) VALUES (1, 'one', '{0}');"
        "INSERT INTO processes (id, project_id, name, command, kind, in_yml) VALUES "
        "  (7, 1, 'web', 'npm start', 'shell', 1), (8, 1, 'db', 'pg', 'command', 1);"
        "INSERT INTO chat_sessions (id, project_id, process_id, cwd) VALUES "
        "  ('c1', 1, '7', '/'), ('c2', 1, '1:web', '/'), ('c3', 1, '8', '/');"
        "INSERT INTO universal_provider_instances (id, project_id, process_id, display_name, "
        "  provider, command, resolved_command) VALUES ('u1', 1, '7', 'u', 'p', 'c', 'c');"
        "INSERT INTO universal_threads (id, project_id, process_id, provider_instance_id, "
        "  current_provider, cwd) VALUES ('t1', 1, '7', 'u1', 'p', '/');"
        "INSERT INTO spawned_processes (id, pid, pgid, project_path, process_name, command, "
        "  process_id) VALUES (1, {1}, {1}, '{0}', 'web', 'sh', 7), (2, {2}, {2}, '{0}', 'web', "
        "  'true', 7);",
        folder.string(), live_pid, ended_pid));
  }

  std::expected<AdmittedOrdinaryDeletion, ProcessOperationError> admit(
      test::TestRemovalRuntime& r) {
    auto admission = r.admit_process_close(7);
    if (!admission)
      return std::unexpected(ProcessOperationError::operation_message(admission.error()));
    auto intent = require_ordinary_deletion_intent(db.handle(), 7);
    if (!intent) return std::unexpected(intent.error());
    return AdmittedOrdinaryDeletion{std::move(*intent), std::move(*admission)};
  }

  // What a deletion leaves behind, without the temp folder's name.
  std::string end_state() {
    std::string dump;
    for (const char* sql :
         {"SELECT group_concat(id) FROM (SELECT id FROM processes ORDER BY id)",
          "SELECT group_concat(id) FROM (SELECT id FROM chat_sessions ORDER BY id)",
          "SELECT count(*) FROM universal_threads",
          "SELECT count(*) FROM universal_provider_instances",
          "SELECT group_concat(id) FROM (SELECT id FROM spawned_processes ORDER BY id)",
          "SELECT count(*) FROM ordinary_process_deletion_intents",
          "SELECT count(*) FROM ordinary_process_deletion_actors",
          "SELECT group_concat(actor_id) FROM (SELECT actor_id FROM "
          "project_deletion_actor_cleanup_outbox ORDER BY actor_id)",
          "SELECT yml_hash || ':' || yml_needs_sync FROM projects WHERE id = 1"}) {
      dump += db.text(sql) + "|";
    }
    std::ifstream yml(folder / "plax.yml");
    std::stringstream content;
    content << yml.rdbuf();
    return dump + content.str();
  }

  void TearDown() {}

  test::TestDatabase db;
  PidTracker tracker;
  std::filesystem::path folder;
  int32_t live_pid = 0;
  test::TestRemovalRuntime runtime{db.handle(), tracker};
};

class OrdinaryDeletionStepsTest : public testing::Test, public DeletionScene {
 protected:
  void SetUp() override { DeletionScene::SetUp(); }
};

TEST_F(OrdinaryDeletionStepsTest, AnUninterruptedDeletionRemovesEverythingOnce) {
  auto admitted = delete_process_op(runtime, 7, true);
  ASSERT_TRUE(admitted) << admitted.error().display();
  EXPECT_EQ(admitted->intent.spawned_process_ids, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(admitted->intent.actor_ids, (std::vector<std::string>{"mcp-s1", "mcp-s2"}));
  EXPECT_EQ(admitted->intent.actor_blockers,
            (std::vector<std::pair<std::string, int64_t>>{{"mcp-s2", 8}}));
  EXPECT_TRUE(runtime.admission_held(7));

  auto done = complete_process_deletion(runtime, std::move(*admitted));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_FALSE(runtime.admission_held(7));
  EXPECT_EQ(runtime.stopped, std::vector<int64_t>{7});
  EXPECT_TRUE(runtime.children.empty());
  EXPECT_EQ(runtime.retired, std::vector<int64_t>{7});
  EXPECT_EQ(runtime.timers_cancelled_for, std::vector<int64_t>{7});
  // The config change of the rewrite is superseded by the one processes-closed.
  EXPECT_EQ(runtime.emitted, (std::vector<MutationEffect>{ProcessesClosed{1, {7}}}));
  EXPECT_EQ(runtime.rows_changed_notices, 1);

  auto hash = project_yml_hash(folder);
  ASSERT_TRUE(hash && *hash);
  // s2 still waits on process 8 in the outbox; everything of process 7 is gone.
  EXPECT_TRUE(end_state().starts_with(fmt::format("8|c3|0|0||0|0|mcp-s2|{}:0|", **hash)))
      << end_state();
  auto config = read_project_config(folder);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->processes.size(), 1u);
  EXPECT_TRUE(config->processes.contains("db"));
}

// Each case stops the deletion at one step with a fault (the way a crash would leave it:
// only the committed flags survive), then a fresh runtime resumes it from the intent alone.
TEST_F(OrdinaryDeletionStepsTest, ADeletionStoppedAfterAnyStepResumesToTheSameEndState) {
  struct Fault {
    const char* step;
    std::function<void(DeletionScene&, test::TestRemovalRuntime&)> arm;
    const char* heal_sql;
    std::string error;
    // runtime, actor, yml, row flags once the run failed.
    std::array<bool, 4> flags;
  };
  const std::vector<Fault> faults = {
      {"runtime",
       [](auto&, auto& r) { r.stop_failure = "stop timed out"; },
       "",
       "stop timed out",
       {false, false, false, false}},
      {"actor",
       [](auto&, auto& r) { r.drain_failure = "store offline"; },
       "",
       "Actor cleanup remains pending for process 7 actors [\"mcp-s1\"]: store offline",
       {true, false, false, false}},
      {"yml",
       [](auto& t, auto&) {
         t.db.exec(
             "CREATE TRIGGER fail_hash BEFORE UPDATE OF yml_hash ON projects "
             "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
       },
       "DROP TRIGGER fail_hash",
       "Database error: injected",
       {true, true, false, false}},
      {"row",
       [](auto& t, auto&) {
         t.db.exec(
             "CREATE TRIGGER fail_row BEFORE DELETE ON processes "
             "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
       },
       "DROP TRIGGER fail_row",
       "Database error: injected",
       {true, true, true, false}},
      {"finish",
       [](auto& t, auto&) {
         t.db.exec(
             "CREATE TRIGGER fail_finish BEFORE DELETE ON ordinary_process_deletion_intents "
             "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
       },
       "DROP TRIGGER fail_finish",
       "Database error: injected",
       {true, true, true, true}},
  };

  // The reference: the same deletion without a fault, in a fixture of its own.
  std::string expected;
  {
    DeletionScene reference;
    reference.SetUp();
    auto admitted = delete_process_op(reference.runtime, 7, true);
    ASSERT_TRUE(admitted);
    ASSERT_TRUE(complete_process_deletion(reference.runtime, std::move(*admitted)));
    expected = reference.end_state();
  }

  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.step);
    DeletionScene t;
    t.SetUp();
    auto admitted = delete_process_op(t.runtime, 7, true);
    ASSERT_TRUE(admitted) << admitted.error().display();
    fault.arm(t, t.runtime);
    std::vector<MutationEffect> first_effects;
    auto failed = run_ordinary_deletion_steps(t.runtime, std::move(*admitted), first_effects);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), fault.error);
    EXPECT_FALSE(t.runtime.admission_held(7));
    auto left = require_ordinary_deletion_intent(t.db.handle(), 7);
    ASSERT_TRUE(left) << left.error().display();
    EXPECT_EQ((std::array{left->runtime_cleanup_completed, left->actor_cleanup_completed,
                          left->yml_removed, left->process_row_deleted}),
              fault.flags);

    // Restart: nothing in memory survives, the fault is gone, and the instance went down
    // with the host that owned its terminal.
    t.runtime.children.clear();
    if (*fault.heal_sql != '\0') t.db.exec(fault.heal_sql);
    test::TestRemovalRuntime restarted(t.db.handle(), t.tracker);
    restarted.sessions = {{"s2", std::nullopt, 8}};
    auto resumed = t.admit(restarted);
    ASSERT_TRUE(resumed);
    std::vector<MutationEffect> effects;
    auto done = run_ordinary_deletion_steps(restarted, std::move(*resumed), effects);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(effects, (std::vector<MutationEffect>{ProcessesClosed{1, {7}}}));
    EXPECT_EQ(t.end_state(), expected);
    // A step that had committed is not run again.
    EXPECT_EQ(restarted.retired.empty(), fault.flags[0]);
    EXPECT_EQ(restarted.unbound.empty(), fault.flags[1]);
    t.TearDown();
  }
}

TEST_F(OrdinaryDeletionStepsTest, ALiveTrackedChildHoldsTheRuntimeStepUntilItIsGone) {
  // A second child, tracked for process 7 but not its instance, keeps running.
  auto stray = platform::ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", "sleep 30"}});
  ASSERT_TRUE(stray);
  db.exec(
      fmt::format("INSERT INTO spawned_processes (id, pid, pgid, project_path, process_name, "
                  "command, process_id) VALUES (3, {0}, {0}, '/x', 'web', 'sh', 7)",
                  stray->pid()));
  auto admitted = delete_process_op(runtime, 7, true);
  ASSERT_TRUE(admitted);
  std::vector<MutationEffect> effects;
  auto failed = run_ordinary_deletion_steps(runtime, std::move(*admitted), effects);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            fmt::format("Failed to reconcile tracked process 7: Process 7 still has live tracked "
                        "PID {}; clean it up from Plax's orphaned-process UI before retrying close",
                        stray->pid()));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM spawned_processes"), 3);
  EXPECT_EQ(db.scalar("SELECT runtime_cleanup_completed FROM ordinary_process_deletion_intents"),
            0);

  ASSERT_TRUE(stray->terminate_group_and_reap(std::chrono::milliseconds(500)));
  auto again = admit(runtime);
  ASSERT_TRUE(again);
  ASSERT_TRUE(run_ordinary_deletion_steps(runtime, std::move(*again), effects));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM spawned_processes"), 0);
}

TEST_F(OrdinaryDeletionStepsTest, KeepingTheYamlEntryOrLosingTheProjectLeavesTheFileAlone) {
  struct Case {
    const char* name;
    bool remove_from_yml;
    const char* arrange;
  };
  for (const Case& c : {Case{"kept in plax.yml", false, ""},
                        Case{"project gone", true, "DELETE FROM projects WHERE id = 1"}}) {
    SCOPED_TRACE(c.name);
    DeletionScene t;
    t.SetUp();
    auto before = project_yml_hash(t.folder);
    auto admitted = delete_process_op(t.runtime, 7, c.remove_from_yml);
    ASSERT_TRUE(admitted);
    if (*c.arrange != '\0') t.db.exec(c.arrange);
    std::vector<MutationEffect> effects;
    auto done = run_ordinary_deletion_steps(t.runtime, std::move(*admitted), effects);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(project_yml_hash(t.folder), before);
    EXPECT_EQ(effects, (std::vector<MutationEffect>{ProcessesClosed{1, {7}}}));
    EXPECT_EQ(t.db.scalar("SELECT count(*) FROM ordinary_process_deletion_intents"), 0);
    t.TearDown();
  }
}

TEST_F(OrdinaryDeletionStepsTest, AProjectWithPendingSyncKeepsItsHash) {
  db.exec("UPDATE projects SET yml_hash = 'old', yml_needs_sync = 1 WHERE id = 1");
  auto admitted = delete_process_op(runtime, 7, true);
  ASSERT_TRUE(admitted);
  std::vector<MutationEffect> effects;
  ASSERT_TRUE(run_ordinary_deletion_steps(runtime, std::move(*admitted), effects));
  EXPECT_EQ(db.text("SELECT yml_hash || ':' || yml_needs_sync FROM projects"), "old:1");
  EXPECT_FALSE(read_project_config(folder)->processes.contains("web"));
}

TEST_F(OrdinaryDeletionStepsTest, TheRowStepAndTheFinishRefuseAnUnfinishedIntent) {
  auto admitted = delete_process_op(runtime, 7, true);
  ASSERT_TRUE(admitted);
  auto refused = delete_deletion_process_row(db.handle(), 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Validation error: Ordinary process deletion 7 is not ready to delete its process row");
  EXPECT_EQ(finish_ordinary_process_deletion(db.handle(), 7), DbResult<bool>(false));
  EXPECT_EQ(finish_ordinary_process_deletion(db.handle(), 99), DbResult<bool>(false));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM processes WHERE id = 7"), 1);
}

}  // namespace
}  // namespace plax
