#include "project_config/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

/// The names in `folder`, so a test can tell that no temporary file was left behind.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// Limits the size of files this process may write, for the life of the object.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit limit = old_limit_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_limit_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(AtomicWrite, CreatesAndReplacesKeepingPermissions) {
  test::TempDir dir;
  ASSERT_TRUE(replace_project_yml_atomically(dir.path(), "first\n"));
  EXPECT_EQ(read_file(dir / "plax.yml"), "first\n");

  ASSERT_EQ(::chmod((dir / "plax.yml").c_str(), 0640), 0);
  ASSERT_TRUE(replace_project_yml_atomically(dir.path(), "second\n"));
  EXPECT_EQ(read_file(dir / "plax.yml"), "second\n");
  EXPECT_EQ(mode_of(dir / "plax.yml"), 0640u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plax.yml"});
}

TEST(AtomicWrite, FailedWriteLeavesOldFileWhole) {
  test::TempDir dir;
  write_file(dir / "plax.yml", "old content\n");
  {
    FileSizeLimit limit(1024);
    auto result = replace_project_yml_atomically(dir.path(), std::string(64 * 1024, 'x'));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to write plax.yml replacement: "))
        << result.error();
  }
  EXPECT_EQ(read_file(dir / "plax.yml"), "old content\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plax.yml"});
}

TEST(AtomicWrite, FolderThatCannotHoldAFileIsReportedAndChangesNothing) {
  // A regular file where the project folder should be refuses the replacement even to
  // the superuser, unlike permission bits.
  test::TempDir dir;
  write_file(dir / "project", "old content\n");
  auto result = replace_project_yml_atomically(dir / "project", "new\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to create plax.yml replacement: Not a directory");
  EXPECT_EQ(read_file(dir / "project"), "old content\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"project"});
}

TEST(AtomicWrite, FailedMoveRemovesTemporaryFile) {
  test::TempDir dir;
  // A non-empty folder in place of the file cannot be replaced by a file.
  std::filesystem::create_directories(dir / "plax.yml" / "inside");
  auto result = replace_project_yml_atomically(dir.path(), "new\n");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to replace plax.yml atomically: "))
      << result.error();
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plax.yml"});
}

TEST(AtomicWrite, MissingFolderCannotHoldReplacement) {
  test::TempDir dir;
  auto result = replace_project_yml_atomically(dir / "absent", "new\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to create plax.yml replacement: No such file or directory");
}

}  // namespace
}  // namespace plax
