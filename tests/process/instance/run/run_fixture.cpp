#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include "platform/pseudo_terminal.hpp"
#include "process/instance/process_output_feed.hpp"
#include "process/manager/spawn_process_pty.hpp"
#include "process/terminal/grid/row_queries.hpp"

namespace plax::test {

ProcessLaunchConfig shell_config(std::string command, ProcessKind kind) {
  ProcessLaunchConfig config;
  config.process_id = 7;
  config.project_id = 3;
  config.name = "proc";
  config.project_name = "proj";
  config.kind = kind;
  config.command = std::move(command);
  config.working_dir = "/";
  return config;
}

ProcessInstanceHandle start_instance(ProcessLaunchConfig config) {
  auto handle = new_process_instance_handle(std::move(config));
  auto instance = handle->lock();
  EXPECT_TRUE(instance.has_value());
  auto started = spawn_process_pty(**instance);
  EXPECT_TRUE(started.has_value()) << started.error();
  return handle;
}

std::shared_ptr<OutputCollection> collect_run_output(ProcessInstanceHandle& handle,
                                                     RunOutputLinks links) {
  auto instance = handle->lock_ignoring_poison();
  auto started = start_run_output(*instance, std::move(links));
  EXPECT_TRUE(started.has_value()) << started.error();
  return started.value_or(nullptr);
}

namespace {

std::string pump_output(ProcessInstanceHandle& handle, std::string_view needle) {
  int reader = -1;
  std::shared_ptr<ProcessOutputLock> output;
  {
    auto instance = handle->lock_ignoring_poison();
    if (!instance->pty_session) {
      ADD_FAILURE() << "no session";
      return {};
    }
    reader = instance->pty_session->reader.get();
    output = instance->output;
  }
  std::string all;
  char buffer[32 * 1024];
  while (true) {
    auto n = platform::read_terminal_output(reader, buffer, -1);
    if (!n || *n == 0) break;
    all.append(buffer, *n);
    auto state = output->lock_ignoring_poison();
    feed_process_output(*state, std::string_view(buffer, *n), true);
    if (!needle.empty() && all.find(needle) != std::string::npos) break;
  }
  return all;
}

}  // namespace

std::string pump_output_to_end(ProcessInstanceHandle& handle) { return pump_output(handle, {}); }

std::string pump_output_until(ProcessInstanceHandle& handle, std::string_view needle) {
  return pump_output(handle, needle);
}

std::string screen_text(ProcessInstanceHandle& handle) {
  std::shared_ptr<ProcessOutputLock> output = handle->lock_ignoring_poison()->output;
  auto state = output->lock_ignoring_poison();
  std::string text;
  for (const auto& row : terminal::screen_rows_snapshot(state->grid)) {
    std::string line;
    for (const auto& run : row.runs) line += run.text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
  }
  while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') {
    text.pop_back();
  }
  return text;
}

}  // namespace plax::test
