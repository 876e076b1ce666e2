#include "process/instance/output_events/output_events.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "process/instance/run/output_collection.hpp"
#include "process/instance/run/output_events_listener.hpp"
#include "process/instance/run/run_fixture.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

struct RecordingEmitter final : EventEmitter {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;

  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
    return {};
  }
  std::vector<Json> named(std::string_view event) {
    std::lock_guard lock(mutex);
    std::vector<Json> found;
    for (const auto& [name, payload] : events) {
      if (name == event) found.push_back(payload);
    }
    return found;
  }
};

struct RecordingRegistry final : NotificationAttentionRegistry {
  std::mutex mutex;
  std::vector<NotificationAttentionEntry> entries;
  std::vector<uint64_t> acknowledged;
  bool declines = false;

  std::optional<uint64_t> emit_revision(NotificationAttentionEntry entry) override {
    std::lock_guard lock(mutex);
    if (declines) return std::nullopt;
    entries.push_back(std::move(entry));
    return entries.size();
  }
  void publish_revision(int64_t, uint64_t revision) override {
    std::lock_guard lock(mutex);
    acknowledged.push_back(revision);
  }
};

struct RecordingClipboard final : TerminalClipboardSink {
  std::vector<std::string> written;
  bool refuse_first = false;
  std::expected<void, std::string> write(std::string_view text) override {
    written.emplace_back(text);
    if (refuse_first && written.size() == 1) return std::unexpected(std::string("busy"));
    return {};
  }
};

struct RecordingActivity final : ProcessActivityRegistry {
  std::vector<std::pair<int64_t, uint64_t>> touches;
  void touch(int64_t process_id, uint64_t generation) override {
    touches.emplace_back(process_id, generation);
  }
};

/// One run's output events over a real terminal model: bytes are fed as a batch would be,
/// then the event steps run with the time given.
class OutputEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { use(ProcessKind::Terminal, std::nullopt); }

  void use(ProcessKind kind, std::optional<AgentToolType> tool) {
    handle = new_process_instance_handle(test::shell_config("true", kind));
    auto instance = handle->lock_ignoring_poison();
    if (tool) instance->agent_tool_type_cell->store(static_cast<uint8_t>(*tool));
    {
      auto output = instance->output->lock_ignoring_poison();
      output->feed_bookkeeping.output_run = 5;
    }
    process = output_event_process(*instance);
    parser = {};
  }

  FeedBatchOutcome feed(std::string_view bytes) {
    FeedBatchContext context;
    context.bytes = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    context.notification_parser = &parser;
    context.agent_tool_type = agent_tool_type_from_byte(process.agent_tool_type_cell->load());
    auto output = process.output->lock_ignoring_poison();
    return feed_output_batch(context, *output, nullptr);
  }

  OutputEventResults derive(std::string_view bytes, Clock::time_point now,
                            const std::vector<std::string>& clipboard = {}) {
    return derive_output_events(process, links, memory, feed(bytes), clipboard, now);
  }
  OutputEventResults derive(std::string_view bytes) { return derive(bytes, t0); }

  const Clock::time_point t0 = Clock::now();
  ProcessInstanceHandle handle;
  OutputEventProcess process;
  ProcessNotificationParser parser;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<RecordingRegistry> registry = std::make_shared<RecordingRegistry>();
  OutputEventLinks links{.emitter = emitter, .attention_registry = registry};
  OutputEventMemory memory{t0};
};

TEST_F(OutputEventsTest, ATitleIsAnnouncedOnceAndClearingNoTitleSaysNothing) {
  EXPECT_EQ(derive("\x1b]2;build\x07").title_state, TitleState::SetChanged);
  EXPECT_EQ(derive("\x1b]0;build\x1b\\").title_state, TitleState::SetUnchanged);
  EXPECT_EQ(derive("plain text").title_state, TitleState::NoUpdate);
  EXPECT_EQ(derive("\x1b]2;\x07").title_state, TitleState::Cleared);
  EXPECT_EQ(derive("\x1b]2;\x07").title_state, TitleState::Cleared);

  const auto titles = emitter->named("process-title-changed");
  ASSERT_EQ(titles.size(), 2U);
  EXPECT_EQ(titles[0]["title"], "build");
  EXPECT_EQ(titles[0]["runId"], 5);
  EXPECT_EQ(titles[0]["processId"], 7);
  EXPECT_TRUE(titles[1]["title"].is_null());
  EXPECT_FALSE(process.title_store->lock_ignoring_poison()->has_value());
}

TEST_F(OutputEventsTest, AGeminiTitleSaysWhetherTheAgentWorks) {
  struct Case {
    std::string_view title;
    TitleWord word;
  };
  const Case cases[] = {
      {"Working my-folder", TitleWord::Working},
      {"  ready", TitleWord::Ready},
      {"READY!", TitleWord::Ready},
      {"\xe2\x9c\xa6 Working", TitleWord::Other},
      {"Workingman", TitleWord::Other},
      {"", TitleWord::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(title_word_of(c.title), c.word) << c.title;

  use(ProcessKind::Agent, AgentToolType::Gemini);
  EXPECT_EQ(derive("\x1b]2;Working my-folder\x07").title_word, TitleWord::Working);
  use(ProcessKind::Agent, AgentToolType::Claude);
  EXPECT_EQ(derive("\x1b]2;Working my-folder\x07").title_word, TitleWord::Other);
}

TEST_F(OutputEventsTest, ACodexTitleThatAsksForActionIsAPermissionPrompt) {
  use(ProcessKind::Agent, AgentToolType::Codex);
  const auto asked = derive("\x1b]2;Action required | approve\x07");
  EXPECT_EQ(asked.title_state, TitleState::RequestsAction);
  EXPECT_EQ(asked.screen_prompt, ScreenPrompt::Permission);
  EXPECT_EQ(emitter->named("process-title-changed").size(), 1U);
  EXPECT_EQ(derive("\x1b]2;codex\x07").screen_prompt, ScreenPrompt::None);
  EXPECT_EQ(derive("\x1b]2;\x07").screen_prompt, ScreenPrompt::None);
}

TEST_F(OutputEventsTest, NotificationsBecomeAttentionEntriesAtMostFiveInTenSeconds) {
  std::string six;
  for (int i = 1; i <= 6; ++i) six += "\x1b]9;done " + std::to_string(i) + "\x07";
  derive(six, t0);
  ASSERT_EQ(registry->entries.size(), 5U);
  EXPECT_EQ(registry->entries[0].reason, NotificationAttentionReason::TerminalOsc9);
  EXPECT_EQ(registry->entries[0].body, "done 1");
  EXPECT_EQ(registry->entries[0].project_name, "proj");

  derive("\x1b]777;notify;Build;finished\x07", t0 + 10s);
  EXPECT_EQ(registry->entries.size(), 5U);
  derive("\x1b]777;notify;Build;finished\x07", t0 + 10s + 1ms);
  ASSERT_EQ(registry->entries.size(), 6U);
  EXPECT_EQ(registry->entries[5].title, "Build");

  const auto events = emitter->named("terminal-notification");
  ASSERT_EQ(events.size(), 6U);
  EXPECT_EQ(events[0]["notificationType"], "osc9");
  EXPECT_TRUE(events[0]["title"].is_null());
  EXPECT_EQ(events[0]["attentionEntryRevision"], 1);
  EXPECT_EQ(events[5]["notificationType"], "osc777");
  EXPECT_EQ(events[5]["body"], "finished");
}

TEST_F(OutputEventsTest, ABellAsksForAttentionUnlessNotificationsAreOff) {
  derive("\x07");
  ASSERT_EQ(registry->entries.size(), 1U);
  EXPECT_EQ(registry->entries[0].reason, NotificationAttentionReason::TerminalBel);
  EXPECT_EQ(registry->entries[0].body, "Attention requested");
  EXPECT_EQ(emitter->named("terminal-notification")[0]["notificationType"], "bel");

  process.notifications_enabled->store(false);
  derive("\x07", t0 + 20s);
  EXPECT_EQ(registry->entries.size(), 1U);

  process.notifications_enabled->store(true);
  registry->declines = true;
  derive("\x07", t0 + 40s);
  EXPECT_EQ(emitter->named("terminal-notification").size(), 1U);
}

TEST_F(OutputEventsTest, ABlockedProgramIsAnnouncedAsWaiting) {
  derive("\x1b]7501;id=job:state=blocked:kind=permission\x07");
  ASSERT_EQ(registry->entries.size(), 1U);
  EXPECT_EQ(registry->entries[0].reason, NotificationAttentionReason::ProgramStatusBlocked);
  EXPECT_EQ(registry->entries[0].body, "Waiting for permission");
  EXPECT_EQ(emitter->named("terminal-notification")[0]["notificationType"], "program_status");
}

TEST_F(OutputEventsTest, AWorkingDirectoryIsReportedWhenItChanges) {
  derive("\x1b]7;file:///tmp/a%20b\x07");
  derive("\x1b]7;file:///tmp/a%20b\x07");
  derive("\x1b]7;file:///srv\x1b\\");
  const auto events = emitter->named("process-working-directory-changed");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].dump(),
            R"({"processId":7,"projectId":3,"workingDirectory":"/tmp/a b","runId":5})");
  EXPECT_EQ(events[1]["workingDirectory"], "/srv");
  EXPECT_EQ(*process.working_directory_store->lock_ignoring_poison(), "/srv");
}

TEST_F(OutputEventsTest, EveryClipboardWriteIsTriedEvenAfterARefusal) {
  auto clipboard = std::make_shared<RecordingClipboard>();
  clipboard->refuse_first = true;
  links.clipboard = clipboard;
  derive("x", t0, {"first", "second"});
  EXPECT_EQ(clipboard->written, (std::vector<std::string>{"first", "second"}));

  // Without a clipboard the writes are refused, and nothing else is disturbed.
  links.clipboard = nullptr;
  EXPECT_EQ(derive("\x1b]2;t\x07", t0, {"third"}).title_state, TitleState::SetChanged);
}

TEST_F(OutputEventsTest, OutputStampsTheActivityOfItsRegistration) {
  auto activity = std::make_shared<RecordingActivity>();
  links.activity = activity;
  derive("x");
  EXPECT_TRUE(activity->touches.empty());

  process.activity_generation = 11;
  derive("");
  derive("x");
  EXPECT_EQ(activity->touches, (std::vector<std::pair<int64_t, uint64_t>>{{7, 11}}));
}

TEST_F(OutputEventsTest, AClaudeRecapIsSummarisedOnceAsTheScreenShowsIt) {
  use(ProcessKind::Agent, AgentToolType::Claude);
  // The text ring has no line structure; the screen keeps the words apart.
  derive("recap: fixed the\r\nparser (disable recaps in /config)\r\n");
  derive("more output\r\n");
  const auto summaries = emitter->named("process-summary-updated");
  ASSERT_EQ(summaries.size(), 1U);
  EXPECT_EQ(summaries[0].dump(), R"({"processId":7,"summary":"fixed the parser"})");
  EXPECT_EQ(memory.last_recap_seen, "fixed theparser");
}

TEST_F(OutputEventsTest, ARecapGoneFromTheScreenIsTakenFromTheRecentText) {
  use(ProcessKind::Agent, AgentToolType::Claude);
  // The alternate screen keeps no scroll-back, so clearing it loses the recap.
  derive("\x1b[?1049hrecap: tests pass (disable recaps in /config)\x1b[2J\x1b[Hnext");
  const auto summaries = emitter->named("process-summary-updated");
  ASSERT_EQ(summaries.size(), 1U);
  EXPECT_EQ(summaries[0]["summary"], "tests pass");
}

TEST_F(OutputEventsTest, RecapsAreSummarisedOnlyForClaudeAgents) {
  use(ProcessKind::Terminal, AgentToolType::Claude);
  derive("recap: a thing (disable recaps in /config)");
  use(ProcessKind::Agent, AgentToolType::Codex);
  derive("recap: a thing (disable recaps in /config)");
  EXPECT_TRUE(emitter->named("process-summary-updated").empty());
}

TEST_F(OutputEventsTest, OutputActivityIsSignalledAtMostFourTimesASecond) {
  int emitted = 0;
  for (auto at = 0ms; at < 1000ms; at += 10ms) {
    emitted += emit_output_activity(process, emitter.get(), memory, true, true, t0 + at) ? 1 : 0;
  }
  EXPECT_EQ(emitted, 4);
  EXPECT_EQ(emitter->named("process-output-activity")[0].dump(),
            R"({"processId":7,"hasMeaningfulVisibleOutput":true})");
  EXPECT_FALSE(emit_output_activity(process, emitter.get(), memory, false, true, t0 + 2s));
  EXPECT_FALSE(emit_output_activity(process, emitter.get(), memory, true, false, t0 + 2s));

  use(ProcessKind::Command, std::nullopt);
  EXPECT_FALSE(emit_output_activity(process, emitter.get(), memory, true, true, t0 + 3s));
}

TEST_F(OutputEventsTest, OnlyTextOtherThanSpacesIsVisible) {
  EXPECT_FALSE(feed("   \r\n\t\x1b[31m  \x1b]2;title\x07").visible_text);
  EXPECT_TRUE(feed(" \x1b[1m.\x1b[0m").visible_text);
}

TEST(OutputEventsPty, AShellsTitleDirectoryNotificationsAndActivityReachTheFrontEnd) {
  // A terminal runs its command line as words, without a shell in between.
  const std::string command =
      "printf \\033]2;my-title\\007\\033]7;file:///tmp\\007\\033]9;hello\\007\\007working\\n";
  auto handle = test::start_instance(test::shell_config(command, ProcessKind::Terminal));
  auto emitter = std::make_shared<RecordingEmitter>();
  auto registry = std::make_shared<RecordingRegistry>();
  auto collection = test::collect_run_output(
      handle, {.events = OutputEventLinks{.emitter = emitter, .attention_registry = registry}});
  ASSERT_TRUE(collection);
  collection->start();
  ASSERT_TRUE(collection->wait_until_finished(30s));

  const auto titles = emitter->named("process-title-changed");
  ASSERT_EQ(titles.size(), 1U);
  EXPECT_EQ(titles[0]["title"], "my-title");
  EXPECT_EQ(titles[0]["command"], command);
  EXPECT_EQ(emitter->named("process-working-directory-changed").at(0)["workingDirectory"], "/tmp");
  const auto notifications = emitter->named("terminal-notification");
  ASSERT_EQ(notifications.size(), 2U);
  EXPECT_EQ(notifications[0]["body"], "hello");
  EXPECT_EQ(notifications[1]["notificationType"], "bel");
  EXPECT_EQ(emitter->named("process-output-activity").size(), 1U);
  EXPECT_EQ(*handle->lock_ignoring_poison()->last_title->lock_ignoring_poison(), "my-title");
}

TEST(OutputEventsPty, ARunsOutputStampsTheActivityKeyTheRunRegisteredNotItsReservation) {
  struct Case {
    std::optional<uint64_t> activity_generation;
    std::optional<uint64_t> reservation_id;
    std::vector<uint64_t> stamped;
  };
  const Case cases[] = {
      {11, 3, {11}},
      {std::nullopt, 3, {}},
      {5, std::nullopt, {5}},
  };
  for (const Case& c : cases) {
    auto handle = test::start_instance(test::shell_config("printf 'busy\\n'"));
    int64_t process_id = 0;
    {
      auto instance = handle->lock_ignoring_poison();
      process_id = instance->process_id;
      instance->activity_generation = c.activity_generation;
      instance->lifecycle_delivery_reservation = LifecycleDeliveryReservation{c.reservation_id};
    }
    auto activity = std::make_shared<RecordingActivity>();
    auto collection =
        test::collect_run_output(handle, {.events = OutputEventLinks{.activity = activity}});
    ASSERT_TRUE(collection);
    collection->start();
    ASSERT_TRUE(collection->wait_until_finished(30s));
    // Every batch with output stamps once; how the output splits into batches is the
    // terminal's business, so only the keys are compared.
    std::vector<uint64_t> keys;
    for (const auto& [touched_id, key] : activity->touches) {
      EXPECT_EQ(touched_id, process_id);
      if (keys.empty() || keys.back() != key) keys.push_back(key);
    }
    EXPECT_EQ(keys, c.stamped);
  }
}

}  // namespace
}  // namespace plax
