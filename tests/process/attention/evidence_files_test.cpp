#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "process/attention/evidence/evidence_file_read.hpp"
#include "process/attention/evidence/evidence_time.hpp"
#include "process/attention/evidence/log_line_fields.hpp"
#include "process/attention/evidence/path_equivalence.hpp"
#include "process/attention/evidence/process_file_inventory.hpp"
#include "support/temp_dir.hpp"

namespace plax::attention {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(EvidenceFileRead, ReadsJsonUpToTheLimitOnly) {
  test::TempDir dir;
  const std::string at_limit = "  [\"" + std::string(93, 'x') + "\"]\n";  // 100 bytes
  ASSERT_EQ(at_limit.size(), 100u);
  write_file(dir / "at_limit.json", at_limit);
  write_file(dir / "over.json", at_limit + " ");
  write_file(dir / "trailing.json", R"({"a":1} {"b":2})");
  write_file(dir / "broken.json", R"({"a":)");
  fs::create_directory(dir / "folder.json");
  fs::create_symlink(dir / "at_limit.json", dir / "link.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);

  struct Case {
    const char* name;
    bool reads;
  };
  for (const Case& c : std::vector<Case>{{"at_limit.json", true},
                                         {"over.json", false},
                                         {"trailing.json", false},
                                         {"broken.json", false},
                                         {"folder.json", false},
                                         {"link.json", false},
                                         {"fifo.json", false},
                                         {"missing.json", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_json_file_bounded(dir / c.name, 100).has_value(), c.reads);
  }
  EXPECT_EQ(read_json_file_bounded(dir / "at_limit.json", 100)->at(0).get<std::string>().size(),
            93u);
  EXPECT_TRUE(read_json_file_bounded(dir / "over.json", 101).has_value());
}

TEST(PathEquivalence, ExistingPathsCompareCanonicallyAndExactly) {
  test::TempDir dir;
  const fs::path proj = dir / "proj";
  fs::create_directories(proj / "src");
  fs::create_directories(dir / "PROJ");
  fs::create_directory_symlink(proj, dir / "alias");
  const std::string p = proj.native();
  struct Case {
    std::string a;
    std::string b;
    bool equivalent;
  };
  const std::vector<Case> cases{
      {p, p + "/", true},
      {p, dir.path().native() + "//proj", true},
      {p, p + "/src/..", true},
      {p, (dir / "alias").native(), true},
      {p, (dir / "PROJ").native(), false},
      {p + "/src", (dir / "PROJ").native() + "/src", false},
      // Missing folders compare lexically, letter case included.
      {p + "/none/./a/../b", p + "/none/b", true},
      {p + "/none/b/", p + "//none//b", true},
      {p + "/none/b", p + "/none/B", false},
      {p + "/none", p + "/NONE", false},
      // A relative path is never equivalent, not even to itself.
      {"proj", "proj", false},
      {p, "./proj", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(paths_equivalent(c.a, c.b), c.equivalent);
    EXPECT_EQ(paths_equivalent(c.b, c.a), c.equivalent);
  }
}

TEST(PathEquivalence, LexicalNormalisation) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/a/./b/../c", "/a/c"}, {"/a//b/", "/a/b"}, {"/../a", "/a"}, {"/", "/"},
      {"a/../../b", "../b"},   {"./a/.", "a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path_lexically(in).native(), out) << in;
}

TEST(Rfc3339, ParsesTimesWithOffsetsAndFractions) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const std::vector<Case> cases{
      {"1970-01-01T00:00:00Z", 0},
      {"2025-01-05T10:11:12Z", 1'736'071'872'000},
      {"2025-01-05t10:11:12.123456789z", 1'736'071'872'123},
      {"2025-01-05 10:11:12.5Z", 1'736'071'872'500},
      {"2025-01-05T11:11:12+01:00", 1'736'071'872'000},
      {"2025-01-05T09:41:12-00:30", 1'736'071'872'000},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"1970-01-01T00:30:00+01:00", std::nullopt},
      {"2025-01-05T10:11:12", std::nullopt},
      {"2025-02-30T10:11:12Z", std::nullopt},
      {"2025-01-05T24:00:00Z", std::nullopt},
      {"2025-01-05T10:11:12.Z", std::nullopt},
      {"2025-01-05T10:11:12Zx", std::nullopt},
      {"2025-01-05X10:11:12Z", std::nullopt},
      {"2025-1-05T10:11:12Z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

TEST(LogLineFields, FindsPlainAndQuotedValues) {
  const std::string line =
      R"(level=INFO run=ab12 message="two words" subrun=zz quote="say \"hi\"" bad="open)";
  struct Case {
    const char* key;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases{
      {"level", "INFO"},        {"run", "ab12"},           {"message", "two words"},
      {"quote", R"(say "hi")"}, {"bad", std::nullopt},     {"words", std::nullopt},
      {"subrun", "zz"},         {"missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(log_line_field(line, c.key), c.value) << c.key;
  // "run" appears first as the tail of "subrun" here and must be skipped.
  EXPECT_EQ(log_line_field("subrun=1 run=2", "run"), "2");
  EXPECT_EQ(log_line_field("xrun=1", "run"), std::nullopt);
  EXPECT_EQ(log_line_field("run=   \t", "run"), std::nullopt);
  EXPECT_EQ(log_line_field("run=  v2 next", "run"), "v2");
  // No-break and ideographic spaces end a plain value too.
  EXPECT_EQ(log_line_field("run=a\xc2\xa0"
                           "b",
                           "run"),
            "a");
  EXPECT_EQ(log_line_field("run=a\xe3\x80\x80"
                           "b",
                           "run"),
            "a");
}

TEST(LogLineFields, TimestampWindowAroundTheLaunch) {
  const std::int64_t launch = 1'736'071'872'000;  // 2025-01-05T10:11:12Z
  const std::int64_t now = launch + 60'000;
  struct Case {
    const char* line;
    bool in_window;
  };
  const std::vector<Case> cases{
      {"level=info timestamp=2025-01-05T10:11:07Z msg=x", true},
      {"level=info timestamp=2025-01-05T10:11:06.999Z msg=x", false},
      {"timestamp=\"2025-01-05T10:12:17Z\"", true},
      {"timestamp=2025-01-05T10:12:17.001Z", false},
      {"timestamp=soon", false},
      {"time=2025-01-05T10:11:12Z", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(log_line_in_window(c.line, launch, now), c.in_window) << c.line;
  EXPECT_TRUE(in_evidence_window(0, 1'000, 2'000));
  EXPECT_TRUE(in_evidence_window(INT64_MAX, 0, INT64_MAX - 1));
}

TEST(ProcessFileInventory, FindsOpenFilesByIdentityUnderAnyName) {
  test::TempDir dir;
  const fs::path session = dir / "session.jsonl";
  write_file(session, "{}\n");
  fs::create_hard_link(session, dir / "other-name.jsonl");
  fs::create_symlink(session, dir / "symlink.jsonl");
  EXPECT_FALSE(file_held_open_by_process(session, ::getpid()));
  {
    platform::UniqueFd reader(::open(session.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(file_held_open_by_process(session, ::getpid()));
    EXPECT_TRUE(file_held_open_by_process(dir / "other-name.jsonl", ::getpid()));
    // The path itself must be a regular file, not a link to one.
    EXPECT_FALSE(file_held_open_by_process(dir / "symlink.jsonl", ::getpid()));
    EXPECT_FALSE(file_held_open_by_process(dir.path(), ::getpid()));

    platform::UniqueFd appender(
        ::open((dir / "other-name.jsonl").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const auto inventory = take_process_file_inventory(::getpid());
    ASSERT_TRUE(inventory.has_value());
    const auto identity = regular_file_identity(session);
    ASSERT_TRUE(identity.has_value());
    int readers = 0;
    int writers = 0;
    for (const OpenFileEntry& entry : *inventory) {
      if (entry.identity != *identity) continue;
      (entry.writable ? writers : readers) += 1;
      EXPECT_TRUE(entry.path == session.native() ||
                  entry.path == (dir / "other-name.jsonl").native())
          << entry.path;
    }
    EXPECT_EQ(readers, 1);
    EXPECT_EQ(writers, 1);
  }
  EXPECT_FALSE(file_held_open_by_process(session, ::getpid()));
  EXPECT_FALSE(take_process_file_inventory(0).has_value());
}

}  // namespace
}  // namespace plax::attention
