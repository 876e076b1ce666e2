#include "process/attention/discovery/gemini_chat_discovery.hpp"

#include "process/attention/discovery/provider_session_discovery.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "process/attention/discovery/discovery_fixture.hpp"
#include "support/temp_dir.hpp"

namespace plax::attention {
namespace {

constexpr const char* kSession = "0b3c5d2e-1f4a-4b6c-8d9e-0a1b2c3d4e5f";
constexpr const char* kOtherSession = "1c4d6e3f-2a5b-4c7d-9e0f-1b2c3d4e5f60";

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A Gemini home as the tool lays it out: "projects.json" naming the project folder, and the
// project's chats under tmp/<short name>/chats.
struct GeminiHome {
  plax::test::TempDir dir;
  std::filesystem::path home = dir / ".gemini";
  std::filesystem::path project = dir / "work" / "app";
  std::filesystem::path chats = home / "tmp" / "app" / "chats";
  int64_t launch_ms = test::now_ms();

  GeminiHome() {
    std::filesystem::create_directories(project);
    register_project("app");
    std::filesystem::create_directories(chats);
  }

  void register_project(const std::string& short_name) {
    nlohmann::json projects;
    projects["projects"][project.string()] = short_name;
    write(home / "projects.json", projects.dump());
  }

  void chat(const std::string& name, const std::string& session, int64_t start_ms,
            const std::string& kind = "main") {
    nlohmann::json chat{{"kind", kind},
                        {"projectHash", gemini_project_hash(project.string())},
                        {"messages", nlohmann::json::array()},
                        {"sessionId", session},
                        {"startTime", test::rfc3339(start_ms)}};
    write(chats / name, chat.dump());
  }

  GeminiDiscovery plan(std::set<std::string> existing = {}) const {
    return {home, project, std::move(existing)};
  }
};

TEST(GeminiChatDiscovery, AFreshMainChatOfTheProjectNamesTheSession) {
  GeminiHome gemini;
  gemini.chat("session-1.json", kSession, gemini.launch_ms + 1000);
  auto scan = scan_gemini_chats(gemini.plan(), gemini.launch_ms, test::now_ms());
  ASSERT_TRUE(scan);
  EXPECT_EQ(*scan, kSession);
}

TEST(GeminiChatDiscovery, ChatsThatDoNotFitTheLaunchAreIgnored) {
  struct Case {
    const char* name;
    std::string kind;
    int64_t start_offset_ms;
    bool existed_at_launch;
    std::string session;
    bool fits;
  };
  const Case cases[] = {
      {"start 5000 ms before launch", "main", -5000, false, kSession, true},
      {"start 5001 ms before launch", "main", -5001, false, kSession, false},
      {"sub-agent chat", "subagent", 0, false, kSession, false},
      {"chat present at launch", "main", 0, true, kSession, false},
      {"session id with blanks", "main", 0, false, std::string(" ") + kSession, false},
      {"session id not a UUID", "main", 0, false, "session-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeminiHome gemini;
    gemini.chat("chat.json", c.session, gemini.launch_ms + c.start_offset_ms, c.kind);
    std::set<std::string> existing;
    if (c.existed_at_launch) existing.insert("chat.json");
    auto scan = scan_gemini_chats(gemini.plan(existing), gemini.launch_ms, test::now_ms());
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->has_value(), c.fits);
  }
}

TEST(GeminiChatDiscovery, TwoFittingChatsAreAmbiguous) {
  GeminiHome gemini;
  gemini.chat("a.json", kSession, gemini.launch_ms);
  gemini.chat("b.json", kOtherSession, gemini.launch_ms);
  EXPECT_FALSE(scan_gemini_chats(gemini.plan(), gemini.launch_ms, test::now_ms()));
}

TEST(GeminiChatDiscovery, AnUnregisteredProjectOrAnUnsafeShortNameOnlyPostpones) {
  GeminiHome gemini;
  gemini.chat("a.json", kSession, gemini.launch_ms);
  for (const char* short_name : {"../app", "a/b", "..", "."}) {
    gemini.register_project(short_name);
    auto scan = scan_gemini_chats(gemini.plan(), gemini.launch_ms, test::now_ms());
    ASSERT_TRUE(scan) << short_name;
    EXPECT_FALSE(scan->has_value()) << short_name;
  }
  std::filesystem::remove(gemini.home / "projects.json");
  auto scan = scan_gemini_chats(gemini.plan(), gemini.launch_ms, test::now_ms());
  ASSERT_TRUE(scan);
  EXPECT_FALSE(scan->has_value());
}

TEST(GeminiChatDiscovery, ProjectFoldersCompareExactlyInLetterCase) {
  GeminiHome gemini;
  gemini.chat("a.json", kSession, gemini.launch_ms);
  GeminiDiscovery plan = gemini.plan();
  plan.launch_cwd = gemini.dir / "work" / "APP";
  auto scan = scan_gemini_chats(plan, gemini.launch_ms, test::now_ms());
  ASSERT_TRUE(scan);
  EXPECT_FALSE(scan->has_value());
}

TEST(GeminiChatDiscovery, TheRunReportsACandidateSeenAloneInTwoPollsAndStopsWhenAsked) {
  GeminiHome gemini;
  gemini.chat("a.json", kSession, gemini.launch_ms);
  auto plan = test::plan_for(5, gemini.plan());
  plan.launch_ms = gemini.launch_ms;
  ObservationServices services;
  ProviderSessionWorker control;
  std::optional<CodexLaunchLease> lease;
  DiscoveryContext context{plan, services, control, lease};
  EXPECT_EQ(run_discovery_variant(context), DiscoveryOutcome::found(kSession));

  // Nothing fits: the run keeps polling until it is stopped.
  std::filesystem::remove(gemini.chats / "a.json");
  ProviderSessionWorker waiting;
  DiscoveryContext waiting_context{plan, services, waiting, lease};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    request_provider_session_worker_stop(waiting);
  });
  EXPECT_EQ(run_discovery_variant(waiting_context), DiscoveryOutcome::no_result());
  stopper.join();
}

TEST(GeminiChatDiscovery, AmbiguityEndsTheRunWithANativeError) {
  GeminiHome gemini;
  gemini.chat("a.json", kSession, gemini.launch_ms);
  gemini.chat("b.json", kOtherSession, gemini.launch_ms);
  test::DiagnosticsProbe probe;
  auto registry = std::make_shared<ProviderSessionWorkerRegistry>();
  auto plan = test::plan_for(6, gemini.plan());
  ASSERT_TRUE(start_provider_session_worker(registry, std::move(plan), probe.services()));
  ASSERT_TRUE(test::worker_ended(*registry, 6));
  auto records = probe.drain();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["message"], "agent-session-native-error");
  EXPECT_EQ(records[0]["meta"]["provider"], "gemini");
}

}  // namespace
}  // namespace plax::attention
