#include "process/supervision/terminal_ops/terminal_resize.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "process/instance/run/run_fixture.hpp"
#include "process/supervision/terminal_ops/retained_output.hpp"

namespace plax {
namespace {

/// A shell that says "ready", waits for one line of input and then prints its terminal size
/// as rows and columns.
ProcessInstanceHandle size_reporting_shell(int64_t process_id) {
  auto config = test::shell_config("printf 'ready\\r\\n'; read line; stty size");
  config.process_id = process_id;
  return test::start_instance(std::move(config));
}

void send_line(const ProcessInstanceHandle& handle) {
  auto writer = handle->lock_ignoring_poison()->pty_session->writer->writer;
  ASSERT_TRUE(writer->enqueue_protocol_message("go\r").has_value());
}

/// A registered instance that was never launched here, as an adopted process is.
ProcessInstanceHandle adopted_instance(int64_t process_id) {
  auto config = test::shell_config("true");
  config.process_id = process_id;
  auto handle = new_process_instance_handle(std::move(config));
  handle->lock_ignoring_poison()->is_adopted = true;
  return handle;
}

std::string error_text(const AppError& error) { return error.display(); }

/// Holds `lock` on another thread until the returned release is called.
template <typename Take>
std::function<void()> hold_on_other_thread(Take take) {
  auto taken = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  auto holder = std::make_shared<std::jthread>([take, taken, release]() mutable {
    take([&] {
      taken->set_value();
      release->get_future().wait();
    });
  });
  taken->get_future().wait();
  return [holder, release] {
    release->set_value();
    holder->join();
  };
}

TEST(TerminalResize, TheChildAndTheModelTakeTheSizeAndSizesBelowTwoBecomeTwo) {
  struct Case {
    uint16_t cols, rows;
    std::string reported;
    uint16_t model_cols, model_rows;
  };
  for (const Case& c : {Case{0, 1, "2 2", 2, 2}, Case{100, 30, "30 100", 100, 30}}) {
    SCOPED_TRACE(c.reported);
    ProcessManager manager = new_process_manager();
    auto shell = size_reporting_shell(4);
    manager.registry->insert(shell);
    test::pump_output_until(shell, "ready");

    ASSERT_TRUE(resize_process_pty(manager, 4, c.cols, c.rows).has_value());
    {
      auto instance = shell->lock_ignoring_poison();
      EXPECT_EQ(instance->cols, c.model_cols);
      EXPECT_EQ(instance->rows, c.model_rows);
      auto output = instance->output->lock_ignoring_poison();
      EXPECT_EQ(output->cols, c.model_cols);
      EXPECT_EQ(output->rows, c.model_rows);
    }
    send_line(shell);
    EXPECT_NE(test::pump_output_to_end(shell).find(c.reported), std::string::npos);
  }
}

TEST(TerminalResize, AllProcessesAreResizedAndAnAdoptedOneIsSkipped) {
  ProcessManager manager = new_process_manager();
  auto first = size_reporting_shell(1);
  auto second = size_reporting_shell(2);
  manager.registry->insert(first);
  manager.registry->insert(second);
  manager.registry->insert(adopted_instance(3));
  test::pump_output_until(first, "ready");
  test::pump_output_until(second, "ready");

  ASSERT_TRUE(resize_process_terminals(manager, 90, 20).has_value());
  for (auto* shell : {&first, &second}) {
    send_line(*shell);
    EXPECT_NE(test::pump_output_to_end(*shell).find("20 90"), std::string::npos);
  }
}

TEST(TerminalResize, AnAdoptedProcessAloneHasNoPseudoTerminal) {
  ProcessManager manager = new_process_manager();
  manager.registry->insert(adopted_instance(5));
  auto resized = resize_process_pty(manager, 5, 80, 24);
  ASSERT_FALSE(resized.has_value());
  EXPECT_TRUE(resized.error().is<AppError::Other>());
  EXPECT_EQ(error_text(resized.error()), "Failed to resize PTY for process 5: No PTY available");

  auto missing = resize_process_pty(manager, 6, 80, 24);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<AppError::ProcessNotFound>());
}

TEST(TerminalResize, AHeldRegistryIsReportedAtOnceAsBusy) {
  ProcessManager manager = new_process_manager();
  auto instance = adopted_instance(8);
  manager.registry->insert(instance);
  auto release = hold_on_other_thread(
      [&](auto&& while_held) { manager.registry->with_slot(8, &instance, while_held); });

  auto one = resize_process_pty(manager, 8, 80, 24);
  auto all = resize_process_terminals(manager, 80, 24);
  release();

  ASSERT_FALSE(one.has_value());
  EXPECT_TRUE(one.error().is<AppError::TerminalResizeBusy>());
  EXPECT_EQ(error_text(one.error()), "Process registry is busy while accessing process 8");
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(error_text(all.error()), "Process registry is busy; retry the multi-process operation");
}

TEST(TerminalResize, EveryFailureIsReportedOrderedByProcessId) {
  ProcessManager manager = new_process_manager();
  auto later = adopted_instance(12);
  auto earlier = adopted_instance(3);
  manager.registry->insert(later);
  manager.registry->insert(earlier);
  auto release = hold_on_other_thread([&](auto&& while_held) {
    auto held_later = later->lock_ignoring_poison();
    auto held_earlier = earlier->lock_ignoring_poison();
    while_held();
  });

  auto all = resize_process_terminals(manager, 80, 24);
  auto one = resize_process_pty(manager, 12, 80, 24);
  release();

  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(error_text(all.error()),
            "Failed to resize 2 PTY(s): 3 (Process lock busy), 12 (Process lock busy)");
  ASSERT_FALSE(one.has_value());
  EXPECT_TRUE(one.error().is<AppError::TerminalResizeBusy>());
  EXPECT_EQ(error_text(one.error()), "Failed to resize PTY for process 12: Process lock busy");
}

TEST(RetainedOutput, TheCopyIsTheRawOutputTheRunProduced) {
  ProcessManager manager = new_process_manager();
  auto config = test::shell_config("printf 'one\\033[1mtwo\\r\\n'");
  config.process_id = 9;
  auto shell = test::start_instance(std::move(config));
  manager.registry->insert(shell);
  const std::string raw = test::pump_output_to_end(shell);

  auto retained = read_retained_output(*manager.registry, 9);
  ASSERT_TRUE(retained.has_value());
  EXPECT_EQ(std::string(retained->begin(), retained->end()), raw);
  EXPECT_NE(raw.find("one\x1b[1mtwo"), std::string::npos);

  auto missing = read_retained_output(*manager.registry, 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<AppError::ProcessNotFound>());
}

}  // namespace
}  // namespace plax
