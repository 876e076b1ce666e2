#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/pidfd_process.hpp"
#include "process/attention/identity/ancestry_chain.hpp"
#include "process/attention/identity/process_identity.hpp"
#include "process/attention/identity/process_table_snapshot.hpp"

namespace plax::attention {
namespace {

using namespace std::chrono_literals;

/// A shell (the managed root) running one `sleep` (the candidate) and waiting for it.
struct ShellWithSleeper {
  platform::ChildProcess shell;
  std::int32_t sleeper = 0;

  static ShellWithSleeper start() {
    platform::ChildCommand command{"/bin/sh", {"-c", "sleep 60 & echo $!; wait"}};
    command.stdout_mode = platform::StdioMode::Pipe;
    auto shell = platform::ChildProcess::spawn(command);
    EXPECT_TRUE(shell.has_value());
    platform::UniqueFd out = shell->take_stdout();
    std::string line;
    char c = 0;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    return {std::move(*shell), std::atoi(line.c_str())};
  }

  /// Kills the sleeper and returns once it has exited (the shell reaps it).
  void end_sleeper() {
    auto process = platform::PidfdProcess::open(sleeper);
    ASSERT_TRUE(process.has_value());
    ::kill(sleeper, SIGKILL);
    ASSERT_TRUE(process->wait_for_exit(std::chrono::steady_clock::now() + 10s).value_or(false));
  }

  ~ShellWithSleeper() {
    if (sleeper > 0) ::kill(sleeper, SIGKILL);
  }
};

ProcessStartIdentity identity_of(std::int32_t pid) {
  const auto identity = query_process_identity(pid);
  EXPECT_TRUE(identity.has_value()) << pid;
  return {pid, identity ? identity->creation_time : 0};
}

AncestryContext quick_context(std::stop_token stop = {}) {
  return AncestryContext{stop, [] { return true; }, 0ms};
}

TEST(ProcessIdentity, LiveProcessesHaveStableIdentitiesAndExitedOnesNone) {
  const auto self = query_process_identity(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->parent_present);
  EXPECT_EQ(self->parent_pid, ::getppid());
  EXPECT_EQ(query_process_identity(::getpid()), self);

  ShellWithSleeper tree = ShellWithSleeper::start();
  const auto sleeper = query_process_identity(tree.sleeper);
  ASSERT_TRUE(sleeper.has_value());
  EXPECT_EQ(sleeper->parent_pid, tree.shell.pid());
  EXPECT_GE(sleeper->creation_time, identity_of(tree.shell.pid()).creation_time);

  ASSERT_TRUE(tree.shell.terminate_group_and_reap(1s).has_value());
  // Gone or a zombie not yet reaped by init: either way it has no identity.
  EXPECT_FALSE(query_process_identity(tree.shell.pid()).has_value());
  for (std::int32_t pid : {0, -1}) EXPECT_FALSE(query_process_identity(pid).has_value());
  EXPECT_FALSE(query_process_start_text(::getpid(), {}).has_value());
}

TEST(AncestryChain, ProvesDescentOfARealChildAndNotOfOthers) {
  ShellWithSleeper tree = ShellWithSleeper::start();
  const ProcessStartIdentity root = identity_of(tree.shell.pid());
  const ProcessStartIdentity candidate = identity_of(tree.sleeper);

  const auto chain = resolve_ancestry_chain(quick_context(), root, candidate);
  ASSERT_TRUE(chain.has_value());
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[0].pid, tree.sleeper);
  EXPECT_EQ((*chain)[0].parent_pid, tree.shell.pid());
  EXPECT_EQ((*chain)[1].pid, tree.shell.pid());
  EXPECT_TRUE(verify_ancestry_chain(*chain, quick_context()));

  // The root itself is a chain of one link.
  EXPECT_EQ(resolve_ancestry_chain(quick_context(), root, root)->size(), 1u);
  // A candidate named with another creation time is a different process (a reused pid).
  EXPECT_FALSE(
      resolve_ancestry_chain(quick_context(), root, {candidate.pid, candidate.creation_time + 1}));
  EXPECT_FALSE(
      resolve_ancestry_chain(quick_context(), {root.pid, root.creation_time + 1}, candidate));
  // This test program does not descend from the shell.
  EXPECT_FALSE(resolve_ancestry_chain(quick_context(), root, identity_of(::getpid())));

  // Once a link has exited, every pass is inconclusive and the chain no longer holds.
  tree.end_sleeper();
  int asked = 0;
  AncestryContext counting{{}, [&] { return ++asked > 0; }, 0ms};
  EXPECT_FALSE(verify_ancestry_chain(*chain, counting));
  EXPECT_EQ(asked, kAncestryAttempts - 1);
  AncestryChain changed = *chain;
  changed[1].creation_time += 1;
  EXPECT_FALSE(verify_ancestry_chain(changed, quick_context()));
  EXPECT_TRUE(verify_ancestry_chain({}, quick_context()));
}

TEST(AncestryChain, AnUnavailableCandidateIsRetriedUntilStoppedOrNoLongerCurrent) {
  ShellWithSleeper tree = ShellWithSleeper::start();
  const ProcessStartIdentity root = identity_of(tree.shell.pid());
  const ProcessStartIdentity candidate = identity_of(tree.sleeper);
  tree.end_sleeper();

  int asked = 0;
  AncestryContext retrying{{}, [&] { return ++asked > 0; }, 0ms};
  EXPECT_FALSE(resolve_ancestry_chain(retrying, root, candidate));
  EXPECT_EQ(asked, kAncestryAttempts - 1);

  asked = 0;
  AncestryContext gone{{}, [&] { return ++asked > 1; }, 0ms};
  EXPECT_FALSE(resolve_ancestry_chain(gone, root, candidate));
  EXPECT_EQ(asked, 1);

  // A stop during the two-second wait ends the call without asking anything more.
  std::stop_source stop;
  stop.request_stop();
  asked = 0;
  AncestryContext stopped{stop.get_token(), [&] { return ++asked > 0; }, 2'000ms};
  EXPECT_FALSE(resolve_ancestry_chain(stopped, root, candidate));
  EXPECT_EQ(asked, 0);
}

TEST(ProcessTableSnapshot, SeesTheRealTree) {
  ShellWithSleeper tree = ShellWithSleeper::start();
  const ProcessStartIdentity root = identity_of(tree.shell.pid());
  const ProcessTableSnapshot snapshot = take_process_table_snapshot();
  EXPECT_TRUE(snapshot.identities.contains(::getpid()));
  EXPECT_TRUE(snapshot.statistics_start_times.contains(::getpid()));
  EXPECT_TRUE(snapshot.fallback_creation_times.empty());

  const auto descendant = resolve_descendant(snapshot, root, tree.sleeper);
  ASSERT_TRUE(descendant.has_value());
  EXPECT_EQ(*descendant, identity_of(tree.sleeper));
  EXPECT_EQ(resolve_descendant(snapshot, root, root.pid), root);
  EXPECT_FALSE(resolve_descendant(snapshot, root, ::getpid()));
  EXPECT_FALSE(resolve_descendant(snapshot, {root.pid, root.creation_time - 1}, tree.sleeper));
}

TEST(ProcessTableSnapshot, DescentNeedsOrderedCreationTimesAndNoCycles) {
  auto table = [](std::vector<std::pair<std::int32_t, ProcessIdentity>> rows) {
    ProcessTableSnapshot snapshot;
    for (auto& [pid, identity] : rows) snapshot.identities[pid] = identity;
    return snapshot;
  };
  const ProcessStartIdentity root{10, 100};
  struct Case {
    const char* name;
    ProcessTableSnapshot snapshot;
    std::int32_t pid;
    bool descends;
  };
  const std::vector<Case> cases{
      {"grandchild", table({{10, {true, 1, 100}}, {11, {true, 10, 150}}, {12, {true, 11, 150}}}),
       12, true},
      {"parent created after its child (reused pid)",
       table({{10, {true, 1, 100}}, {11, {true, 10, 300}}, {12, {true, 11, 200}}}), 12, false},
      {"cycle", table({{10, {true, 1, 100}}, {11, {true, 12, 150}}, {12, {true, 11, 150}}}), 12,
       false},
      {"missing parent", table({{10, {true, 1, 100}}, {12, {true, 11, 150}}}), 12, false},
      {"no parent", table({{10, {true, 1, 100}}, {12, {false, 0, 150}}}), 12, false},
      {"root with another creation time", table({{10, {true, 1, 99}}, {11, {true, 10, 150}}}), 11,
       false},
      {"the root itself", table({{10, {true, 1, 100}}}), 10, true},
      {"pid 0", table({{10, {true, 1, 100}}}), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_descendant(c.snapshot, root, c.pid).has_value(), c.descends);
  }
}

}  // namespace
}  // namespace plax::attention
