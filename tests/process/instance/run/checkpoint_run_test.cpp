#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "process/instance/checkpoint/parity_model.hpp"
#include "process/instance/checkpoint/terminal_checkpoint.hpp"
#include "process/manager/pty_write_submission.hpp"
#include "process/terminal/grid_rebuild.hpp"
#include "run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

constexpr auto kFinishLimit = 30s;

bool wait_for_screen(ProcessInstanceHandle& handle, std::string_view needle) {
  const auto deadline = std::chrono::steady_clock::now() + kFinishLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test::screen_text(handle).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(CheckpointRunTest, TheParityModelFollowsALiveShellAcrossAResize) {
  auto handle = test::start_instance(test::shell_config(
      "printf 'first\\n'; read line; printf '\\033[1mgot %s\\033[0m\\n' \"$line\""));
  auto collection = test::collect_run_output(handle);
  ASSERT_TRUE(collection);
  collection->start();
  ASSERT_TRUE(wait_for_screen(handle, "first"));
  std::shared_ptr<ProcessOutputLock> output = handle->lock_ignoring_poison()->output;
  const terminal::CheckpointSlot* slot = nullptr;
  std::uint64_t generation = 0;
  {
    auto state = output->lock_ignoring_poison();
    const auto checkpoint = terminal::take_terminal_checkpoint(*state);
    EXPECT_EQ(checkpoint.parity.kind, terminal::ParityKind::match);
    generation = checkpoint.rebuild_generation;
    slot = &terminal::checkpoint_slot(*state);
    terminal::rebuild_terminal_grid(*state, 60, 20);
    (void)terminal::take_terminal_checkpoint(*state);
  }

  auto writer = handle->lock_ignoring_poison()->current_writer();
  ASSERT_TRUE(writer);
  PtyWriteRequest request;
  request.data = "typed\r";
  request.submits = true;
  request.deadline = PtyClock::now() + 10s;
  ASSERT_TRUE(submit_pty_write(*writer, std::move(request)).has_value());
  ASSERT_TRUE(collection->wait_until_finished(kFinishLimit));
  EXPECT_NE(test::screen_text(handle).find("got typed"), std::string::npos);

  auto state = output->lock_ignoring_poison();
  // The pump's feed kept the model up to date: the next checkpoint needs no rebuild.
  EXPECT_EQ(&terminal::checkpoint_slot(*state), slot);
  EXPECT_FALSE(terminal::parity_model_stale(*state));
  const auto checkpoint = terminal::take_terminal_checkpoint(*state);
  EXPECT_EQ(checkpoint.parity.kind, terminal::ParityKind::match);
  EXPECT_EQ(checkpoint.rebuild_generation, generation + 1);
  EXPECT_EQ(checkpoint.cols, 60);
}

}  // namespace
}  // namespace plax
