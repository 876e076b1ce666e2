#include "process/attention/config/session_transcript.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSession = "0193a5c1-7d3e-7000-8000-0123456789ab";

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(TranscriptLookup, SessionIdsAreCheckedBeforeAnyFolderIsRead) {
  EXPECT_TRUE(is_transcript_session_id(kSession));
  EXPECT_TRUE(is_transcript_session_id("ses_ABC-1"));
  EXPECT_TRUE(is_transcript_session_id(std::string(128, 'a')));
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a.b"),
                                std::string("a/b"), std::string("a b"), std::string("..")}) {
    EXPECT_FALSE(is_transcript_session_id(id)) << id;
  }
}

TEST(TranscriptLookup, MessagesAreNormalisedToSingleSpacedWords) {
  EXPECT_EQ(normalize_message_text("  fix\tthe\r\n\r\nbuild  "), "fix the build");
  EXPECT_EQ(normalize_message_text("a\xe3\x80\x80"
                                   "b\xc2\xa0"
                                   "c"),
            "a b c");
  EXPECT_EQ(normalize_message_text(" \n\t"), "");
  EXPECT_EQ(normalize_message_text("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
}

TEST(TranscriptLookup, SubfoldersNewestFirstWithoutLinksOrFiles) {
  test::TempDir dir;
  for (const char* name : {"2024", "2026", "2025"}) fs::create_directories(dir / name);
  write_file(dir / "2027", "a file");
  fs::create_directory_symlink(dir / "2024", dir / "2028");
  EXPECT_EQ(list_subfolders_newest_first(dir.path()),
            (std::vector<fs::path>{dir / "2026", dir / "2025", dir / "2024"}));
  EXPECT_TRUE(list_subfolders_newest_first(dir / "missing").empty());
}

TEST(TranscriptLookup, CodexRolloutsAreFoundInTheNewestFourHundredDayFolders) {
  test::TempDir dir;
  const fs::path home = dir / "codex";
  const std::string name = fmt::format("rollout-2026-01-01T10-00-00-{}.jsonl", kSession);
  // 401 day folders; the file lies in the oldest one, out of reach.
  for (int day = 1; day <= 401; ++day) {
    fs::create_directories(home / "sessions" / "2026" / "01" / fmt::format("{:03}", day));
  }
  write_file(home / "sessions/2026/01/001" / name, "{}\n");
  EXPECT_EQ(find_codex_transcript({home}, kSession), std::nullopt);

  fs::remove_all(home / "sessions/2026/01/401");
  EXPECT_EQ(find_codex_transcript({home}, kSession), home / "sessions/2026/01/001" / name);

  // A second home is searched with its own budget; names must match exactly.
  const fs::path other = dir / "other";
  write_file(other / "sessions/2025/12/31" / ("rollout-x-" + std::string(kSession) + ".json"),
             "{}");
  write_file(other / "sessions/2025/12/31" / fmt::format("rollout-y-{}.jsonl", kSession), "{}");
  EXPECT_EQ(find_codex_transcript({dir / "missing", other}, kSession),
            other / "sessions/2025/12/31" / fmt::format("rollout-y-{}.jsonl", kSession));
  EXPECT_EQ(find_codex_transcript({other}, "0193a5c1"), std::nullopt);
}

TEST(TranscriptLookup, ClaudeTranscriptsLieOneLevelBelowProjects) {
  test::TempDir dir;
  const fs::path config = dir / "claude";
  const std::string file = std::string(kSession) + ".jsonl";
  write_file(config / "projects/-p-one/nested" / file, "{}");  // too deep
  write_file(dir / "elsewhere" / file, "{}");
  fs::create_directories(config / "projects/-p-two");
  fs::create_symlink(dir / "elsewhere" / file, config / "projects/-p-two" / file);
  EXPECT_EQ(find_claude_transcript({config}, kSession), std::nullopt);

  write_file(config / "projects/-p-three" / file, "{}");
  EXPECT_EQ(find_claude_transcript({dir / "none", config}, kSession),
            config / "projects/-p-three" / file);
}

TEST(TranscriptLookup, TheCacheEmptiesItselfWhenFull) {
  TranscriptPathCache cache;
  for (int64_t id = 0; id < 256; ++id) cache.insert(id, "s", AgentToolType::Codex, "/x");
  EXPECT_EQ(cache.size(), 256u);
  cache.insert(7, "s", AgentToolType::Claude, "/y");  // an existing key still clears first
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(7, "s"), std::make_pair(AgentToolType::Claude, fs::path("/y")));
  EXPECT_EQ(cache.find(0, "s"), std::nullopt);
}

// Process 3 is an agent of the given tool whose run resumed `kSession`; it has no OS pid, so
// only this program's environment names the folders.
class LocateTranscriptTest : public testing::Test {
 protected:
  void add(AgentToolType tool, std::string session = kSession) {
    ProcessLaunchConfig config;
    config.process_id = 3;
    config.kind = ProcessKind::Agent;
    auto instance = new_process_instance_handle(config);
    {
      auto state = instance->lock_ignoring_poison();
      state->agent_tool_type = tool;
      if (!state->agent) state->agent = std::make_shared<AgentLink>(3);
      ASSERT_TRUE(state->agent->session_identity()->seed(
          1, 1, 0, RequestedSession::first_form(std::move(session)), std::nullopt));
    }
    registry.insert(instance);
  }

  std::optional<TranscriptBaseline> locate(std::string_view message) {
    auto found = locate_session_transcript(registry, 3, message, cache);
    EXPECT_TRUE(found);
    return found.value_or(std::nullopt);
  }

  test::TempDir dir;
  test::ScopedEnv home{"HOME", (dir / "home").c_str()};
  test::ScopedEnv codex_home{"CODEX_HOME", nullptr};
  ProcessRegistry registry;
  TranscriptPathCache cache;
};

TEST_F(LocateTranscriptTest, FindsClaudesTranscriptAndSearchesAgainWhenItMoves) {
  const std::string file = std::string(kSession) + ".jsonl";
  const fs::path first = dir / "home/.claude/projects/-p-one" / file;
  write_file(first, "0123456789");
  add(AgentToolType::Claude);

  EXPECT_EQ(locate("  please\r\n  fix it "),
            (TranscriptBaseline{first, "please fix it", 10, AgentToolType::Claude}));
  EXPECT_EQ(cache.size(), 1u);
  // Commands and empty messages get nothing, though the transcript is known.
  EXPECT_EQ(locate("  /compact"), std::nullopt);
  EXPECT_EQ(locate(" \n "), std::nullopt);

  fs::remove(first);
  const fs::path second = dir / "home/.claude/projects/-p-two" / file;
  write_file(second, "01234");
  EXPECT_EQ(locate("again"), (TranscriptBaseline{second, "again", 5, AgentToolType::Claude}));
  EXPECT_EQ(cache.find(3, kSession)->second, second);
}

TEST_F(LocateTranscriptTest, FindsCodexRolloutsUnderCodexHome) {
  test::ScopedEnv codex{"CODEX_HOME", (dir / "codex").c_str()};
  const fs::path rollout =
      dir / "codex/sessions/2026/02/03" / fmt::format("rollout-2026-02-03-{}.jsonl", kSession);
  write_file(rollout, "{}\n");
  add(AgentToolType::Codex);
  EXPECT_EQ(locate("go"), (TranscriptBaseline{rollout, "go", 3, AgentToolType::Codex}));
}

TEST_F(LocateTranscriptTest, OtherToolsUnknownProcessesAndOddSessionIdsGetNothing) {
  write_file(dir / "home/.claude/projects/p" / (std::string(kSession) + ".jsonl"), "{}");
  EXPECT_EQ(locate("hi"), std::nullopt);  // no such process
  add(AgentToolType::Gemini);
  EXPECT_EQ(locate("hi"), std::nullopt);
  add(AgentToolType::Claude, "../p/" + std::string(kSession));
  EXPECT_EQ(locate("hi"), std::nullopt);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace plax
