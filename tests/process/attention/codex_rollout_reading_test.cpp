#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/unique_fd.hpp"
#include "process/attention/codex/codex_session_meta.hpp"
#include "process/attention/codex/rollout_head_and_tail.hpp"
#include "process/attention/codex/user_message_digest.hpp"
#include "support/temp_dir.hpp"

namespace plax::attention {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMeta =
    R"({"timestamp":"2025-01-05T10:11:12.000Z","type":"session_meta","payload":{"session_id":"s","id":"i","timestamp":"t","cwd":"/p","originator":"codex-tui","source":"cli","thread_source":"user","model_provider":"openai"}})";

TEST(CodexSessionMeta, ReadsObjectAndArrayFormsStrictly) {
  auto meta = read_session_meta_envelope(kMeta);
  ASSERT_TRUE(meta.has_value()) << meta.error().message;
  EXPECT_EQ(meta->type, "session_meta");
  EXPECT_EQ(meta->payload.cwd, "/p");
  EXPECT_EQ(meta->payload.source, "cli");
  EXPECT_TRUE(is_root_source(meta->payload.source));

  struct Case {
    std::string name;
    std::string line;
    bool reads;
  };
  const std::string payload =
      R"("session_id":"s","id":"i","timestamp":"t","cwd":"/p","originator":"o","thread_source":"user","model_provider":"m")";
  const std::vector<Case> cases = {
      {"array envelope, array payload",
       R"(["ts","session_meta",["s","i","t","/p","o",{"a":1},"user","m"]])", true},
      {"members in any order, unknown skipped, no source",
       R"({"payload":{)" + payload +
           R"(,"x":{"k":1,"k":2}},"extra":[1,{"d":1,"d":2}],"type":"k","timestamp":"ts"})",
       true},
      {"repeated member inside source is kept as it is",
       R"({"timestamp":"ts","type":"k","payload":{)" + payload + R"(,"source":{"a":1,"a":2}}})",
       true},
      {"white space around", "  " + std::string(kMeta) + " \t", true},
      {"repeated envelope member",
       R"({"timestamp":"ts","timestamp":"ts","type":"k","payload":{)" + payload + "}}", false},
      {"repeated payload member",
       R"({"timestamp":"ts","type":"k","payload":{)" + payload + R"(,"cwd":"/q"}})", false},
      {"missing payload member", R"({"timestamp":"ts","type":"k","payload":{"session_id":"s"}})",
       false},
      {"null text member", R"({"timestamp":null,"type":"k","payload":{)" + payload + "}}", false},
      {"payload array of 7", R"(["ts","k",["s","i","t","/p","o","user","m"]])", false},
      {"envelope array of 4", R"(["ts","k",{)" + payload + R"(},1])", false},
      {"trailing text", std::string(kMeta) + " {}", false},
      {"not JSON", "{", false},
      {"a string", R"("x")", false},
  };
  for (const Case& c : cases) {
    auto read = read_session_meta_envelope(c.line);
    EXPECT_EQ(read.has_value(), c.reads) << c.name << (read ? "" : ": " + read.error().message);
  }
  auto source_absent =
      read_session_meta_envelope(R"({"timestamp":"ts","type":"k","payload":{)" + payload + "}}");
  ASSERT_TRUE(source_absent.has_value());
  EXPECT_TRUE(source_absent->payload.source.is_null());
  EXPECT_FALSE(is_root_source(source_absent->payload.source));
  EXPECT_NE(read_session_meta_envelope(R"(["ts","k",["s"]])")
                .error()
                .message.find("struct CodexSessionMeta with 8 elements"),
            std::string::npos);
  EXPECT_NE(read_session_meta_envelope(R"(["ts","k"])")
                .error()
                .message.find("struct CodexSessionMetaEnvelope with 3 elements"),
            std::string::npos);
}

TEST(UserMessageDigest, NormalisesLineEndsAndSurroundingWhiteSpace) {
  const UserMessageDigest abc = user_message_digest("abc");
  EXPECT_EQ(abc[0], 0xba);
  EXPECT_EQ(abc[1], 0x78);
  EXPECT_EQ(abc[31], 0xad);
  EXPECT_EQ(user_message_digest("fix it\r\nplease"), user_message_digest("fix it\nplease"));
  EXPECT_EQ(user_message_digest("fix it\rplease"), user_message_digest("fix it\nplease"));
  EXPECT_EQ(user_message_digest("\u00a0 fix it\n\t"), user_message_digest("fix it"));
  EXPECT_NE(user_message_digest("fix it\n\nplease"), user_message_digest("fix it\nplease"));
  EXPECT_NE(user_message_digest("Fix it"), user_message_digest("fix it"));
}

std::string record(const std::string& type, const std::string& timestamp,
                   const std::string& payload = R"({"type":"x"})") {
  return R"({"timestamp":")" + timestamp + R"(","type":")" + type + R"(","payload":)" + payload +
         "}\n";
}

std::string without_line_feed(std::string line) {
  line.pop_back();
  return line;
}

std::string user_message(const std::string& timestamp, const std::string& text) {
  return record("event_msg", timestamp, R"({"type":"user_message","message":")" + text + R"("})");
}

/// A rollout file on disk, opened as the discovery opens it.
class Candidate {
 public:
  Candidate(const test::TempDir& dir, const std::string& bytes) : path_(dir / "rollout.jsonl") {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    EXPECT_EQ(::fstat(fd_.get(), &info), 0);
    size_ = static_cast<std::uint64_t>(info.st_size);
    identity_ = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }

  RolloutReadOutcome read(std::uint64_t start_ms, std::uint64_t end_ms,
                          std::size_t head_limit = 262'144) {
    EXPECT_EQ(::lseek(fd_.get(), 0, SEEK_SET), 0);
    return read_rollout_head_and_tail(fd_.get(), size_, start_ms, end_ms, head_limit, identity_);
  }

  std::uint64_t& size() { return size_; }
  OpenFileIdentity& identity() { return identity_; }

 private:
  fs::path path_;
  platform::UniqueFd fd_;
  std::uint64_t size_ = 0;
  OpenFileIdentity identity_;
};

constexpr std::uint64_t kStart = 1'736'071'872'000;  // 2025-01-05T10:11:12Z
constexpr std::uint64_t kEnd = kStart + 60'000;

TEST(CodexRolloutReading, FirstLineBoundsDecideIncompleteOversizedOrRead) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t head_limit;
    int outcome;  // 0 read, 1 incomplete, 2 oversized
  };
  const std::string line_at_limit(kRolloutFirstLineLimit, 'm');
  const std::vector<Case> cases = {
      {"empty", "", 262'144, 1},
      {"100 bytes, no line feed", std::string(100, 'm'), 262'144, 1},
      {"262,145 bytes, no line feed", line_at_limit + "m", 262'144, 2},
      {"first line at the limit", line_at_limit + "\n", 262'144, 0},
      {"first line one over", line_at_limit + "m\n", 262'144, 2},
      {"first line one over, larger head", line_at_limit + "m\n", 1'048'576, 2},
      {"first line at the limit, larger head", line_at_limit + "\n" + std::string(300'000, 'x'),
       1'048'576, 0},
  };
  for (const Case& c : cases) {
    Candidate candidate(dir, c.bytes);
    const RolloutReadOutcome outcome = candidate.read(kStart, kEnd, c.head_limit);
    switch (c.outcome) {
      case 0:
        ASSERT_TRUE(std::holds_alternative<RolloutRead>(outcome)) << c.name;
        EXPECT_EQ(std::get<RolloutRead>(outcome).first_line, line_at_limit) << c.name;
        break;
      case 1:
        EXPECT_TRUE(std::holds_alternative<RolloutIncomplete>(outcome)) << c.name;
        break;
      default:
        ASSERT_TRUE(std::holds_alternative<CodexDiscoveryReason>(outcome)) << c.name;
        EXPECT_EQ(std::get<CodexDiscoveryReason>(outcome), CodexDiscoveryReason::MetadataOversized)
            << c.name;
    }
  }
}

TEST(CodexRolloutReading, FindsTheFirstUserMessageInCompleteHeadLines) {
  test::TempDir dir;
  const std::string bytes = std::string(kMeta) + "\n" + "not json\n" +
                            user_message("1969-12-31T23:59:59Z", "too early") +
                            user_message("2025-01-05T10:11:13.250Z", "fix the tests\\r\\n ") +
                            user_message("2025-01-05T10:11:14Z", "second") +
                            R"({"timestamp":"2025-01-05T10:11:15Z","type":"event_msg")";
  Candidate candidate(dir, bytes);
  const auto outcome = candidate.read(kStart, kEnd);
  ASSERT_TRUE(std::holds_alternative<RolloutRead>(outcome));
  const RolloutRead& read = std::get<RolloutRead>(outcome);
  EXPECT_EQ(read.first_line, kMeta);
  ASSERT_TRUE(read.first_user_message.has_value());
  EXPECT_EQ(read.first_user_message->digest, user_message_digest("fix the tests"));
  EXPECT_EQ(read.first_user_message->at_ms, static_cast<std::int64_t>(kStart) + 1'250);
  EXPECT_TRUE(read.activity_in_window);

  // A user message on a line still being written is not taken.
  Candidate unfinished(dir, std::string(kMeta) + "\n" +
                                without_line_feed(user_message("2025-01-05T10:11:13Z", "typing")));
  const auto partial = unfinished.read(kStart, kEnd);
  ASSERT_TRUE(std::holds_alternative<RolloutRead>(partial));
  EXPECT_FALSE(std::get<RolloutRead>(partial).first_user_message.has_value());
}

bool activity(Candidate& candidate, std::uint64_t start_ms, std::uint64_t end_ms) {
  const auto outcome = candidate.read(start_ms, end_ms);
  EXPECT_TRUE(std::holds_alternative<RolloutRead>(outcome));
  return std::holds_alternative<RolloutRead>(outcome) &&
         std::get<RolloutRead>(outcome).activity_in_window;
}

TEST(CodexRolloutReading, ActivityWindowEdges) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::string lines;
    bool active;
  };
  const std::vector<Case> cases = {
      {"at the window start", record("event_msg", "2025-01-05T10:11:12Z"), true},
      {"a millisecond before", record("event_msg", "2025-01-05T10:11:11.999Z"), false},
      {"4,999 ms after the end", record("event_msg", "2025-01-05T10:12:16.999Z"), true},
      {"5,001 ms after the end", record("event_msg", "2025-01-05T10:12:17.001Z"), false},
      {"offset form", record("event_msg", "2025-01-05T11:11:30+01:00"), true},
      {"session_meta never counts", record("session_meta", "2025-01-05T10:11:30Z"), false},
      {"empty type", record("", "2025-01-05T10:11:30Z"), false},
      {"payload not an object", record("event_msg", "2025-01-05T10:11:30Z", "[1]"), false},
      {"last line without line feed",
       record("event_msg", "2020-01-01T00:00:00Z") +
           without_line_feed(record("event_msg", "2025-01-05T10:11:30Z")),
       false},
  };
  for (const Case& c : cases) {
    Candidate candidate(dir, std::string(kMeta) + "\n" + c.lines);
    EXPECT_EQ(activity(candidate, kStart, kEnd), c.active) << c.name;
  }
  Candidate saturating(dir,
                       std::string(kMeta) + "\n" + record("event_msg", "2025-01-05T10:11:30Z"));
  EXPECT_TRUE(activity(saturating, kStart, std::numeric_limits<std::uint64_t>::max() - 10));
}

TEST(CodexRolloutReading, TailOfALargeFileSkipsItsFirstLine) {
  test::TempDir dir;
  const std::string active = record("event_msg", "2025-01-05T10:11:30Z");
  const std::string old = record("event_msg", "2020-01-01T00:00:00Z");
  // The tail begins exactly at the start of the active line, and still that line is skipped.
  std::string filler(kRolloutTailWindow - active.size() - old.size(), 'x');
  filler.back() = '\n';
  const std::string prefix = std::string(kMeta) + "\n" + std::string(1000, 'y') + "\n";
  Candidate skipped(dir, prefix + active + filler + old);
  EXPECT_FALSE(activity(skipped, kStart, kEnd));
  Candidate seen(dir, prefix + active + filler + old + active);
  EXPECT_TRUE(activity(seen, kStart, kEnd));
  // A small file's tail is the whole file: its first line is scanned too.
  Candidate whole(dir, active + old);
  EXPECT_TRUE(activity(whole, kStart, kEnd));
}

TEST(CodexRolloutReading, GrowthIsAcceptedShrinkingOrAnotherFileIsNot) {
  test::TempDir dir;
  const std::string bytes = std::string(kMeta) + "\n" + record("event_msg", "2025-01-05T10:11:30Z");
  {
    Candidate grew(dir, bytes);
    grew.size() -= 10;  // the caller saw it smaller: it grew since
    EXPECT_TRUE(std::holds_alternative<RolloutRead>(grew.read(kStart, kEnd)));
  }
  {
    Candidate shrank(dir, bytes);
    shrank.size() += 10;  // the caller saw it larger: it was cut since
    const auto outcome = shrank.read(kStart, kEnd);
    ASSERT_TRUE(std::holds_alternative<CodexDiscoveryReason>(outcome));
    EXPECT_EQ(std::get<CodexDiscoveryReason>(outcome), CodexDiscoveryReason::FileIntegrityChanged);
  }
  {
    Candidate replaced(dir, bytes);
    replaced.identity().inode += 1;
    const auto outcome = replaced.read(kStart, kEnd);
    ASSERT_TRUE(std::holds_alternative<CodexDiscoveryReason>(outcome));
    EXPECT_EQ(std::get<CodexDiscoveryReason>(outcome), CodexDiscoveryReason::FileIntegrityChanged);
  }
}

TEST(CodexDiscoveryReason, NamesAreTheSerialisedOnes) {
  EXPECT_EQ(codex_discovery_reason_name(CodexDiscoveryReason::WaitingForRollout),
            "waiting_for_rollout");
  EXPECT_EQ(codex_discovery_reason_name(CodexDiscoveryReason::FileAcquisitionUnavailable),
            "file_acquisition_unavailable");
  EXPECT_EQ(codex_discovery_reason_name(CodexDiscoveryReason::CompetingLaunch), "competing_launch");
}

}  // namespace
}  // namespace plax::attention
