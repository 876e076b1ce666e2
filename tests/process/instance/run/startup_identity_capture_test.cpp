#include "process/instance/startup_identity_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/instance/run/output_collection.hpp"
#include "run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;

constexpr auto kFinishLimit = 30s;
const std::string kId = "session_0123abcd-4567-89ab-cdef-0123456789ab";
const std::string kOtherId = "session_ffffffff-0000-1111-2222-333333333333";

/// The session ids handed off, in order.
struct HandedOff {
  std::mutex mutex;
  std::vector<std::string> ids;
  StartupSessionHandOff hand_off() {
    return [this](const std::string& id) {
      std::lock_guard lock(mutex);
      ids.push_back(id);
    };
  }
};

/// A shell script that draws a welcome box, with colours and cursor placement, then
/// lingers so that the run is still going while its output is read. Each placement and
/// line end starts a text line of its own, too many for the text's reading of the box:
/// the session comes from the screen.
std::string welcome_script(const std::string& session) {
  return "printf '\\033[2J\\033[1;1H\\033[36m╭──────────────────────────╮\\033[0m\\r\\n"
         "\\033[2;1H│ ✨ Welcome to Kimi Code! │\\r\\n"
         "\\033[3;1H│ Directory: /home/me/src  │\\r\\n"
         "\\033[4;1H│ Session: " +
         session +
         " │\\r\\n"
         "\\033[5;1H│ Model: kimi-k2 │\\r\\n"
         "\\033[6;1H│ Version: 1.2.3 │\\r\\n"
         "╰──────────────────────────╯\\r\\n'; sleep 0.3";
}

struct CapturedRun {
  ProcessInstanceHandle handle;
  HandedOff handed_off;
  std::shared_ptr<StartupIdentityCapture> capture;
  std::shared_ptr<OutputCollection> collection;

  explicit CapturedRun(std::string script)
      : handle(test::start_instance(test::shell_config(std::move(script), ProcessKind::Agent))) {
    auto instance = handle->lock_ignoring_poison();
    instance->agent_tool_type = AgentToolType::Kimi;
    capture = std::make_shared<StartupIdentityCapture>(
        handle, nullptr,
        StartupCaptureRun{instance->process_id, instance->output_run_epoch, AgentToolType::Kimi},
        handed_off.hand_off(), instance->cols, instance->rows,
        StartupIdentityCapture::Clock::now());
    instance->startup_identity_capture = capture;
    auto started = start_run_output(*instance);
    EXPECT_TRUE(started.has_value()) << started.error();
    collection = started.value_or(nullptr);
    // Output collection takes the capture out of the instance.
    EXPECT_FALSE(instance->startup_identity_capture);
  }

  void run_to_end() {
    collection->start();
    ASSERT_TRUE(collection->wait_until_finished(kFinishLimit));
    collection.reset();  // joins the collector, and with it the hand-off thread
  }
};

TEST(StartupIdentityCaptureTest, AWelcomeBoxInTheFirstOutputHandsOnItsSessionOnce) {
  CapturedRun run(welcome_script(kId));
  run.run_to_end();
  EXPECT_EQ(run.capture->state(), StartupCaptureState::Found);
  std::lock_guard lock(run.handed_off.mutex);
  EXPECT_EQ(run.handed_off.ids, std::vector<std::string>{kId});
}

TEST(StartupIdentityCaptureTest, ASessionOverwrittenOnTheScreenHandsNothingOn) {
  // The screen ends up showing only the second session; the output text shows both.
  CapturedRun run("printf '│ Welcome to Kimi Code! │\\n│ Directory: /src │\\n│ Session: " + kId +
                  " │\\r│ Session: " + kOtherId +
                  " │\\n│ Model: m │\\n│ Version: 1.0 │\\n'; sleep 0.3");
  run.run_to_end();
  EXPECT_EQ(run.capture->state(), StartupCaptureState::Invalid);
  std::lock_guard lock(run.handed_off.mutex);
  EXPECT_TRUE(run.handed_off.ids.empty());
}

TEST(StartupIdentityCaptureTest, OutputWithoutABoxEndsTheCaptureWhenTheBufferIsFull) {
  CapturedRun run("head -c 40000 /dev/zero | tr '\\\\0' x; sleep 0.3");
  run.run_to_end();
  EXPECT_EQ(run.capture->state(), StartupCaptureState::NothingFound);
  EXPECT_LE(run.capture->scans(), kStartupCaptureMaxScans + 1);
}

TEST(StartupIdentityCaptureTest, ScansAreSpacedUnlessTheVersionArrives) {
  auto handle = test::start_instance(test::shell_config("true", ProcessKind::Agent));
  handle->lock_ignoring_poison()->agent_tool_type = AgentToolType::Kimi;
  const auto t0 = StartupIdentityCapture::Clock::now();
  StartupIdentityCapture capture(handle, nullptr, {7, 1, AgentToolType::Kimi}, nullptr, 80, 24, t0);
  auto feed = [&](std::string_view text, auto at) {
    capture.capture(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), t0 + at);
  };
  feed("Welcome to Kimi Code!\r\nDirectory: /src\r\n", 0ms);
  EXPECT_EQ(capture.scans(), 1u);
  feed("Session: " + kId + "\r\nModel: m\r\n", 10ms);
  EXPECT_EQ(capture.scans(), 1u);  // fewer than 256 new bytes
  feed("Version:", 20ms);
  EXPECT_EQ(capture.scans(), 1u);  // no value yet
  feed(" 1.0\r\n", 30ms);
  EXPECT_EQ(capture.scans(), 2u);
  EXPECT_EQ(capture.state(), StartupCaptureState::Found);

  // Past five seconds nothing more is taken.
  StartupIdentityCapture late(handle, nullptr, {7, 1, AgentToolType::Kimi}, nullptr, 80, 24, t0);
  late.capture(std::span<const uint8_t>(), t0 + 5s);
  EXPECT_EQ(late.state(), StartupCaptureState::Capturing);
  late.capture(std::span<const uint8_t>(), t0 + 5s + 1ms);
  EXPECT_EQ(late.state(), StartupCaptureState::NothingFound);
  test::pump_output_to_end(handle);
}

/// The registry of a manager that has replaced the instance.
struct ReplacedRegistry final : LiveInstanceRegistry {
  std::optional<bool> try_holds(int64_t, const ProcessInstanceLock*) override { return false; }
};

TEST(StartupIdentityCaptureTest, ARunThatIsNoLongerCurrentEndsTheCapture) {
  const std::string_view box = "Welcome to Kimi Code!\r\n";
  const std::span bytes(reinterpret_cast<const uint8_t*>(box.data()), box.size());
  const auto now = StartupIdentityCapture::Clock::now();
  {
    auto handle = test::start_instance(test::shell_config("true", ProcessKind::Agent));
    StartupIdentityCapture capture(std::weak_ptr<ProcessInstanceLock>(), nullptr,
                                   {7, 1, AgentToolType::Kimi}, nullptr, 80, 24, now);
    capture.capture(bytes, now);
    EXPECT_EQ(capture.state(), StartupCaptureState::RunReplaced);
    test::pump_output_to_end(handle);
  }
  auto handle = test::start_instance(test::shell_config("true", ProcessKind::Agent));
  handle->lock_ignoring_poison()->agent_tool_type = AgentToolType::Kimi;
  StartupIdentityCapture replaced(handle, std::make_shared<ReplacedRegistry>(),
                                  {7, 1, AgentToolType::Kimi}, nullptr, 80, 24, now);
  replaced.capture(bytes, now);
  EXPECT_EQ(replaced.state(), StartupCaptureState::RunReplaced);
  // A later output run of the same instance is another run.
  StartupIdentityCapture older(handle, nullptr, {7, 99, AgentToolType::Kimi}, nullptr, 80, 24, now);
  older.capture(bytes, now);
  EXPECT_EQ(older.state(), StartupCaptureState::RunReplaced);
  // While another thread holds the output lock, the batch is still captured.
  std::shared_ptr<ProcessOutputLock> output = handle->lock_ignoring_poison()->output;
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    auto guard = output->lock_ignoring_poison();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  StartupIdentityCapture busy(handle, nullptr, {7, 99, AgentToolType::Kimi}, nullptr, 80, 24, now);
  busy.capture(bytes, now);
  release.set_value();
  holder.join();
  EXPECT_EQ(busy.state(), StartupCaptureState::Capturing);
  EXPECT_EQ(busy.scans(), 1u);
  test::pump_output_to_end(handle);
}

}  // namespace
}  // namespace plax
