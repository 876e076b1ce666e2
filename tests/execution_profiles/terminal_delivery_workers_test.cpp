#include "execution_profiles/terminal_delivery_workers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace plax::terminal_delivery {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;

// A registry of viewer registrations keyed by terminal key and attach id.
class TestRegistry : public ViewerRegistry {
 public:
  void add(const std::string& key, const std::string& attach_id, uint64_t token,
           ViewerChannel channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[key][attach_id] = {token, std::move(channel)};
  }
  void drop(const std::string& key, const std::string& attach_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[key].erase(attach_id);
  }
  std::optional<uint64_t> token_of(const std::string& key, const std::string& attach_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto terminal = entries_.find(key);
    if (terminal == entries_.end()) return std::nullopt;
    auto entry = terminal->second.find(attach_id);
    if (entry == terminal->second.end()) return std::nullopt;
    return entry->second.token;
  }

  std::optional<std::string> check_viewer_registration(std::string_view key,
                                                       std::string_view attach_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto terminal = entries_.find(std::string(key));
    if (terminal == entries_.end()) return std::nullopt;
    auto entry = terminal->second.find(std::string(attach_id));
    if (entry == terminal->second.end()) return std::nullopt;
    return entry->first;
  }
  std::optional<ViewerChannel> remove_viewer_registration_if_current(const DeliveryRoute& route,
                                                                     uint64_t token) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto terminal = entries_.find(route.terminal_key);
    if (terminal == entries_.end()) return std::nullopt;
    auto entry = terminal->second.find(route.attach_id);
    if (entry == terminal->second.end() || entry->second.token != token) return std::nullopt;
    ViewerChannel channel = std::move(entry->second.channel);
    terminal->second.erase(entry);
    return channel;
  }

 private:
  struct Entry {
    uint64_t token = 0;
    ViewerChannel channel;
  };
  std::mutex mutex_;
  std::map<std::string, std::map<std::string, Entry>> entries_;
};

// Records every delivery as text, can fail chosen calls and hold frames back.
class RecordingSink : public SubscriptionSink {
 public:
  std::expected<void, std::string> deliver_frame(std::string_view,
                                                 std::span<const uint8_t> frame) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++frames_entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_frames_; });
    record(lock, "frame:" + std::string(frame.begin(), frame.end()));
    if (fail_frames_) return std::unexpected(std::string("viewer gone"));
    return {};
  }
  std::expected<void, std::string> deliver_event(std::string_view, TerminalEventKind kind,
                                                 const std::string& data) override {
    return event(fmt_kind(kind) + data);
  }
  std::expected<void, std::string> deliver_kind2_event(std::string_view,
                                                       const std::string& data) override {
    return event("event2:" + data);
  }
  std::expected<void, std::string> deliver_suspension(std::string_view attach_id,
                                                      const std::string& notice) override {
    std::unique_lock<std::mutex> lock(mutex_);
    record(lock, "suspended:" + std::string(attach_id) + ":" + notice);
    return {};
  }

  void fail_events_containing(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_marker_ = std::move(text);
  }
  void fail_frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_frames_ = true;
  }
  void hold_frames(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_frames_ = hold;
    changed_.notify_all();
  }
  bool wait_for_frame_entered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return frames_entered_ > 0; });
  }
  bool wait_for_entries(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return log_.size() >= count; });
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

 private:
  static std::string fmt_kind(TerminalEventKind kind) {
    return kind == TerminalEventKind::Event0 ? "event0:" : "event1:";
  }
  std::expected<void, std::string> event(std::string entry) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool fail = !fail_marker_.empty() && entry.find(fail_marker_) != std::string::npos;
    record(lock, std::move(entry));
    if (fail) return std::unexpected(std::string("event refused"));
    return {};
  }
  void record(std::unique_lock<std::mutex>&, std::string entry) {
    log_.push_back(std::move(entry));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::string fail_marker_;
  bool fail_frames_ = false;
  bool hold_frames_ = false;
  int frames_entered_ = 0;
};

class TerminalDeliveryWorkersTest : public ::testing::Test {
 protected:
  TerminalDeliveryWorkersTest() {
    subscription.route = {"terminal-1:0", attach_id, registry};
    subscription.registration_token = 1;
    subscription.sink = sink;
    subscription.frames = std::make_shared<FramePatchQueue>();
    subscription.events = std::make_shared<TerminalEventQueue>();
    registry->add("terminal-1:0", attach_id, 1, {subscription.frames, subscription.events});
  }

  void push_frame(std::string_view payload) {
    ASSERT_TRUE(subscription.frames->push({std::vector<uint8_t>(payload.begin(), payload.end())}));
  }
  void push_event(TerminalEventKind kind, std::string record) {
    ASSERT_TRUE(subscription.events->push({kind, std::move(record)}));
  }
  std::string frame(std::string_view payload) {
    return "frame:STR1" + attach_id + std::string(payload);
  }

  const std::string attach_id = std::string(32, 'a');
  std::shared_ptr<TestRegistry> registry = std::make_shared<TestRegistry>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  DeliverySubscription subscription;
};

TEST_F(TerminalDeliveryWorkersTest, DeliversFramesAndEventsInOrderUntilClosed) {
  auto workers = TerminalDeliveryWorkers::start(subscription, "7", "1");
  push_frame("abc");
  push_frame("");
  push_event(TerminalEventKind::Event0, "zero");
  push_event(TerminalEventKind::Event2, "two");
  push_event(TerminalEventKind::Event1, "one");
  ASSERT_TRUE(sink->wait_for_entries(5));

  std::vector<std::string> frames;
  std::vector<std::string> events;
  for (const auto& entry : sink->log())
    (entry.starts_with("frame:") ? frames : events).push_back(entry);
  EXPECT_EQ(frames, (std::vector<std::string>{frame("abc"), frame("")}));
  EXPECT_EQ(events, (std::vector<std::string>{"event0:zero", "event2:two", "event1:one"}));

  subscription.frames->close_to_producers();
  subscription.events->close_to_producers();
  EXPECT_TRUE(subscription.frames->finished_gate()->wait_for(kBound));
  EXPECT_TRUE(subscription.events->finished_gate()->wait_for(kBound));
  EXPECT_FALSE(subscription.frames->push({}));
}

TEST_F(TerminalDeliveryWorkersTest, VanishedRegistrationEndsTheFrameThreadWithoutDelivering) {
  registry->drop("terminal-1:0", attach_id);
  auto workers = TerminalDeliveryWorkers::start(subscription, "7", "2");
  push_frame("late");
  EXPECT_TRUE(subscription.frames->finished_gate()->wait_for(kBound));
  EXPECT_TRUE(sink->log().empty());
}

TEST_F(TerminalDeliveryWorkersTest, FailedFrameLeavesANewerRegistrationAlone) {
  // The viewer attached again meanwhile: same key and attach id, another token.
  auto newer_frames = std::make_shared<FramePatchQueue>();
  auto newer_events = std::make_shared<TerminalEventQueue>();
  registry->add("terminal-1:0", attach_id, 2, {newer_frames, newer_events});
  sink->fail_frames();
  auto workers = TerminalDeliveryWorkers::start(subscription, "7", "3");
  push_frame("x");
  EXPECT_TRUE(subscription.frames->finished_gate()->wait_for(kBound));
  EXPECT_EQ(registry->token_of("terminal-1:0", attach_id), 2u);
  EXPECT_FALSE(newer_events->any_queued([](const TerminalEventItem&) { return true; }));
  EXPECT_FALSE(subscription.events->any_queued([](const TerminalEventItem&) { return true; }));
}

TEST_F(TerminalDeliveryWorkersTest, FailedEventWithdrawsAndEndsAfterTheSuspensionNotice) {
  sink->fail_events_containing("bad");
  push_event(TerminalEventKind::Event0, "bad");
  push_event(TerminalEventKind::Event1, "after");
  auto workers = TerminalDeliveryWorkers::start(subscription, "7", "4");

  EXPECT_TRUE(subscription.events->finished_gate()->wait_for(kBound));
  EXPECT_TRUE(subscription.frames->finished_gate()->is_open());
  EXPECT_FALSE(registry->token_of("terminal-1:0", attach_id).has_value());
  const auto log = sink->log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "event0:bad");
  EXPECT_EQ(log.back(), "suspended:" + attach_id + ":" + subscription_suspended_notice(attach_id));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& e) { return e.starts_with("suspended:"); }),
            1);
}

TEST_F(TerminalDeliveryWorkersTest, SuspensionNoticeWaitsForPendingFrames) {
  sink->hold_frames(true);
  auto workers = TerminalDeliveryWorkers::start(subscription, "7", "5");
  push_frame("one");
  push_frame("two");
  ASSERT_TRUE(sink->wait_for_frame_entered());
  // The owner withdrew the viewer while a frame is still being delivered.
  ASSERT_TRUE(withdraw_subscription(subscription));
  // Release the frame only once the event thread has taken the notice, so that a
  // notice delivered without waiting would show up first.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (subscription.events->any_queued([](const TerminalEventItem&) { return true; }) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  sink->hold_frames(false);

  EXPECT_TRUE(subscription.events->finished_gate()->wait_for(kBound));
  const auto log = sink->log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), frame("one"));
  EXPECT_TRUE(log.back().starts_with("suspended:")) << log.back();
  // The second frame found the registration gone and was dropped, never delivered after the notice.
  for (size_t i = 0; i + 1 < log.size(); ++i) EXPECT_FALSE(log[i].starts_with("suspended:"));
}

TEST(ByteFrameTest, TagAttachIdAndPayload) {
  const std::vector<uint8_t> payload = {0x00, 0xff};
  const std::string long_id(40, 'z');
  auto frame = build_byte_frame(long_id, payload);
  ASSERT_EQ(frame.size(), 4 + 40 + 2u);
  EXPECT_EQ(std::string(frame.begin(), frame.begin() + 4), "STR1");
  EXPECT_EQ(std::string(frame.begin() + 4, frame.begin() + 44), long_id);
  EXPECT_EQ(frame[44], 0x00);
  EXPECT_EQ(frame[45], 0xff);
  EXPECT_EQ(subscription_suspended_notice("ab"),
            R"({"attachId":"ab","type":"subscription_suspended"})");
  EXPECT_EQ(frame_patch_thread_name("3", "9"), "plax-frame-patch-delivery-3-9");
}

}  // namespace
}  // namespace plax::terminal_delivery
