#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "process/attention/session_files/bounded_file_reads.hpp"
#include "support/temp_dir.hpp"

namespace plax::attention {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void set_modified_ms(const fs::path& path, std::int64_t ms) {
  const timespec when{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(BoundedFileReads, StableSmallFileReadsRegularFilesUpToTheLimit) {
  test::TempDir dir;
  const std::string at_limit(kStableSmallFileLimit, 'a');
  write_file(dir / "at_limit", at_limit);
  write_file(dir / "over", at_limit + "b");
  write_file(dir / "empty", "");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "at_limit", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(read_stable_small_file(dir / "at_limit"), at_limit);
  EXPECT_EQ(read_stable_small_file(dir / "empty"), "");
  for (const char* refused : {"over", "folder", "link", "fifo", "missing"}) {
    EXPECT_FALSE(read_stable_small_file(dir / refused).has_value()) << refused;
  }
}

TEST(BoundedFileReads, PrefixStopsAtTheLimitAndReportsOpenErrors) {
  test::TempDir dir;
  write_file(dir / "hint", "0123456789");
  EXPECT_EQ(read_file_prefix(dir / "hint", 4).value(), "0123");
  EXPECT_EQ(read_file_prefix(dir / "hint", 11).value(), "0123456789");
  EXPECT_EQ(read_file_prefix(dir / "hint", 0).value(), "");
  auto missing = read_file_prefix(dir / "missing", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(read_file_prefix(dir.path(), 10).has_value()) << "a folder cannot be read";
}

TEST(BoundedFileReads, ModifiedWithinWidensTheWindowByFiveSecondsOnEachSide) {
  test::TempDir dir;
  const fs::path file = dir / "log";
  write_file(file, "x");
  const std::int64_t lower = 1'700'000'000'000;
  const std::int64_t upper = lower + 60'000;
  struct Case {
    std::int64_t modified;
    bool within;
  };
  const std::vector<Case> cases = {
      {lower - 4'999, true}, {lower - 5'000, true}, {lower - 5'001, false}, {lower, true},
      {upper, true},         {upper + 4'999, true}, {upper + 5'000, true},  {upper + 5'001, false},
  };
  for (const Case& c : cases) {
    set_modified_ms(file, c.modified);
    const ModificationCheck check = modified_within(file, lower, upper);
    EXPECT_EQ(check.within, c.within) << c.modified - lower;
    EXPECT_EQ(check.modified_ms, c.modified);
  }
  set_modified_ms(file, lower);
  EXPECT_TRUE(modified_within(file, lower, std::numeric_limits<std::int64_t>::max()).within);
  const timespec before_1970[2] = {{-10, 0}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_1970, 0), 0);
  EXPECT_FALSE(modified_within(file, 0, upper).within);
  EXPECT_FALSE(modified_within(dir / "missing", 0, upper).within);
}

TEST(BoundedFileReads, PidHintAcceptsOnlyTheExactForm) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> pid;
  };
  const std::vector<Case> cases = {
      {"pid=42", 42},
      {"pid=42\n", 42},
      {"pid=42\r\n", 42},
      {"pid=2147483647", 2147483647},
      {"pid=0000000000000000000000000007", 7},
      {"pid=", std::nullopt},
      {"pid=0", std::nullopt},
      {"pid=+4", std::nullopt},
      {"pid=-4", std::nullopt},
      {"pid= 4", std::nullopt},
      {"PID=4", std::nullopt},
      {"pid=4\n\n", std::nullopt},
      {"pid=4\r", std::nullopt},
      {"pid=2147483648", std::nullopt},
      {"pid=00000000000000000000000000007", std::nullopt},  // 33 bytes
      {"pid=4\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pid_hint(c.text), c.pid) << c.text;
}

TEST(BoundedFileReads, JoinRelativePathSplitsAtEitherSeparator) {
  const fs::path base = "/home/u/.codex";
  struct Case {
    std::string relative;
    fs::path joined;
  };
  const std::vector<Case> cases = {
      {"", base},
      {"//\\/", base},
      {"sessions//2025/", base / "sessions" / "2025"},
      {"a\\b", base / "a" / "b"},
      {"./../x", base / "." / ".." / "x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(join_relative_path(base, c.relative), c.joined) << c.relative;
}

}  // namespace
}  // namespace plax::attention
