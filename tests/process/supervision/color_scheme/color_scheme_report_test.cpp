#include "process/supervision/color_scheme/color_scheme_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "process/instance/run/run_fixture.hpp"

namespace plax {
namespace {

/// A shell in raw mode that says "ready" (after enabling the update mode when asked) and
/// then prints the first `count` bytes of its input in octal-escape form.
ProcessInstanceHandle reading_shell(int64_t process_id, bool enable_mode, int count) {
  auto config = test::shell_config(fmt::format(
      "stty raw -echo; printf '{}ready\\r\\n'; dd bs=1 count={} 2>/dev/null | od -An -c",
      enable_mode ? "\\033[?2031h" : "", count));
  config.process_id = process_id;
  return test::start_instance(std::move(config));
}

/// Queues a marker byte behind whatever the run's input queue already holds.
void send_marker(const ProcessInstanceHandle& handle) {
  auto writer = handle->lock_ignoring_poison()->pty_session->writer->writer;
  ASSERT_TRUE(writer->enqueue_protocol_message("x").has_value());
}

/// The bytes the shell read, as od printed them, without white space; its "ready" was read
/// before.
std::string bytes_read(ProcessInstanceHandle& handle) {
  std::string all = test::pump_output_to_end(handle);
  std::erase_if(all, [](unsigned char c) { return std::isspace(c) != 0; });
  return all;
}

TEST(ColorSchemeReport, OnlyRunsThatEnabledTheModeGetTheReportAndOnlyOnAChange) {
  ProcessRegistry registry;
  ColorSchemeReporter reporter;
  auto enabled = reading_shell(1, true, 10);
  auto plain = reading_shell(2, false, 1);
  registry.insert(enabled);
  registry.insert(plain);
  test::pump_output_until(enabled, "ready");
  test::pump_output_until(plain, "ready");

  reporter.deliver(registry, true);  // already dark: nothing is written
  reporter.deliver(registry, false);
  EXPECT_FALSE(reporter.dark_flag()->load());
  send_marker(enabled);
  send_marker(plain);
  EXPECT_EQ(bytes_read(enabled), "033[?997;2nx");
  EXPECT_EQ(bytes_read(plain), "x");
}

TEST(ColorSchemeReport, RunsWithoutASessionAreSkipped) {
  ProcessRegistry registry;
  ColorSchemeReporter reporter;
  registry.insert(new_process_instance_handle(test::shell_config("true")));
  reporter.deliver(registry, false);
  reporter.deliver(registry, true);
  EXPECT_TRUE(reporter.dark_flag()->load());
}

}  // namespace
}  // namespace plax
