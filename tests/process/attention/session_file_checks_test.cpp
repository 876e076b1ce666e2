#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/child_process.hpp"
#include "process/attention/session_files/descendant_processes.hpp"
#include "process/attention/session_files/process_image_identity.hpp"
#include "process/attention/session_files/session_file_checks.hpp"
#include "support/temp_dir.hpp"

namespace plax::attention {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 4242;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

platform::UniqueFd open_file(const fs::path& path) {
  auto fd = open_session_path(path, false);
  EXPECT_TRUE(fd.has_value()) << path;
  return fd ? std::move(*fd) : platform::UniqueFd{};
}

OpenFileIdentity identity_of(int fd) {
  struct stat info {};
  EXPECT_EQ(::fstat(fd, &info), 0);
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

/// The kernel's stored access ACL from (tag, permissions, id) entries.
std::vector<unsigned char> access_acl(
    const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>& entries) {
  std::vector<unsigned char> bytes = {2, 0, 0, 0};
  for (const auto& [tag, perm, id] : entries) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<unsigned char>(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<unsigned char>(perm >> (8 * i)));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(id >> (8 * i)));
  }
  return bytes;
}

constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08,
                        kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

TEST(SessionFileChecks, PrivacyFollowsOwnerModeAndAccessAcl) {
  test::TempDir dir;
  struct Case {
    std::string name;
    mode_t mode;
    std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> acl;
    bool is_private;
  };
  const std::vector<Case> cases = {
      {"owner only", 0600, {}, true},
      {"others may read", 0644, {}, true},
      {"group may write", 0620, {}, false},
      {"others may write", 0602, {}, false},
      {"ACL lets another user write",
       0600,
       {{kUserObj, 6, kNoId},
        {kUser, 6, kOtherUid},
        {kGroupObj, 4, kNoId},
        {kMask, 6, kNoId},
        {kOther, 4, kNoId}},
       false},
      {"ACL lets a named group write",
       0600,
       {{kUserObj, 6, kNoId},
        {kGroupObj, 4, kNoId},
        {kGroup, 2, kOtherUid},
        {kMask, 6, kNoId},
        {kOther, 0, kNoId}},
       false},
      {"ACL write masked out",
       0600,
       {{kUserObj, 6, kNoId},
        {kUser, 6, kOtherUid},
        {kGroupObj, 4, kNoId},
        {kMask, 4, kNoId},
        {kOther, 4, kNoId}},
       true},
      {"ACL lets another user read",
       0600,
       {{kUserObj, 6, kNoId},
        {kUser, 4, kOtherUid},
        {kGroupObj, 0, kNoId},
        {kMask, 4, kNoId},
        {kOther, 0, kNoId}},
       true},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / c.name;
    write_file(file, "{}\n");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
      const auto acl = access_acl(c.acl);
      ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
          << c.name << ": " << std::strerror(errno);
    }
    const auto fd = open_file(file);
    const auto checked = is_private_session_handle(fd.get());
    EXPECT_EQ(checked.has_value(), c.is_private) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().message, kSessionPathNotPrivate) << c.name;
    }
  }
}

TEST(SessionFileChecks, AFileOrFolderOfAnotherUserIsNotPrivate) {
  test::TempDir dir;
  write_file(dir / "theirs", "{}\n");
  fs::create_directory(dir / "their-folder");
  std::vector<fs::path> foreign;
  if (::geteuid() == 0) {
    // Permission bits do not stop root: ownership by another uid must fail the check.
    ASSERT_EQ(::chown((dir / "theirs").c_str(), kOtherUid, kOtherUid), 0);
    ASSERT_EQ(::chown((dir / "their-folder").c_str(), kOtherUid, kOtherUid), 0);
    foreign = {dir / "theirs", dir / "their-folder"};
  } else {
    foreign = {"/etc/passwd", "/etc"};
  }
  for (const fs::path& path : foreign) {
    auto fd = open_session_path(path, fs::is_directory(path));
    ASSERT_TRUE(fd.has_value()) << path;
    EXPECT_FALSE(is_private_session_handle(fd->get()).has_value()) << path;
  }
  auto own = open_session_path(dir.path(), true);
  ASSERT_TRUE(own.has_value());
  ASSERT_EQ(::fchmod(own->get(), 0700), 0);
  EXPECT_TRUE(is_private_session_handle(own->get()).has_value());
}

TEST(SessionFileChecks, OpenSessionPathWantsTheRightKindAndNoLink) {
  test::TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "file-link");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    bool directory;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"file", false, true},    {"folder", true, true},      {"file", true, false},
      {"folder", false, false}, {"file-link", false, false}, {"folder-link", true, false},
      {"fifo", false, false},
  };
  for (const Case& c : cases) {
    auto fd = open_session_path(dir / c.name, c.directory);
    EXPECT_EQ(fd.has_value(), c.opens) << c.name << " as folder " << c.directory;
    if (!fd) {
      EXPECT_EQ(fd.error().message, kSessionPathWrongType) << c.name;
    }
  }
  auto missing = open_session_path(dir / "missing", false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

TEST(SessionFileChecks, IdentityNeedsTheSameFileWithOneLink) {
  test::TempDir dir;
  write_file(dir / "rollout.jsonl", "{}\n");
  write_file(dir / "other.jsonl", "{}\n");
  const auto fd = open_file(dir / "rollout.jsonl");
  const OpenFileIdentity expected = identity_of(fd.get());
  EXPECT_TRUE(verify_rollout_identity(fd.get(), expected).has_value());

  const auto other = open_file(dir / "other.jsonl");
  EXPECT_EQ(verify_rollout_identity(other.get(), expected).error().message,
            kRolloutIdentityChanged);
  OpenFileIdentity wide = expected;
  wide.inode += static_cast<unsigned __int128>(1) << 64;
  EXPECT_EQ(verify_rollout_identity(fd.get(), wide).error().message, kRolloutIdentityChanged);

  fs::create_hard_link(dir / "rollout.jsonl", dir / "second-name.jsonl");
  EXPECT_EQ(verify_rollout_identity(fd.get(), expected).error().message, kRolloutIdentityChanged);
  fs::remove(dir / "second-name.jsonl");
  EXPECT_TRUE(verify_rollout_identity(fd.get(), expected).has_value());

  auto folder = open_session_path(dir.path(), true);
  ASSERT_TRUE(folder.has_value());
  EXPECT_FALSE(verify_rollout_identity(folder->get(), identity_of(folder->get())).has_value());
}

TEST(SessionFileChecks, ImageIdentityFollowsTheFileAProcessWasStartedFrom) {
  test::TempDir dir;
  const fs::path program = dir / "sleeper";
  fs::copy_file("/bin/sleep", program);
  platform::ChildCommand command;
  command.program = program.native();
  command.args = {"600"};
  auto child = platform::ChildProcess::spawn(command);
  ASSERT_TRUE(child.has_value());
  const auto started = process_image_identity(child->pid());
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(process_image_path(child->pid()), program);
  EXPECT_EQ(started, file_identity_record(program));

  // Replacing the program's file changes what its path names, not what the process runs.
  fs::copy_file("/bin/sleep", dir / "replacement");
  fs::rename(dir / "replacement", program);
  EXPECT_NE(file_identity_record(program), started);
  const auto running = process_image_identity(child->pid());
  ASSERT_TRUE(running.has_value());
  // Removing the old file's last name may change its status time, never its identity.
  EXPECT_EQ(running->device, started->device);
  EXPECT_EQ(running->inode, started->inode);
  EXPECT_EQ(process_image_path(child->pid())->native(), program.native() + " (deleted)");

  EXPECT_FALSE(process_image_identity(0).has_value());
  EXPECT_FALSE(process_image_path(-1).has_value());
  EXPECT_TRUE(child->terminate_group_and_reap(std::chrono::milliseconds(1000)).has_value());
  EXPECT_FALSE(process_image_identity(child->pid()).has_value());
}

ProcessIdentity with_parent(std::int32_t parent, std::uint64_t created) {
  return {true, parent, created};
}

TEST(DescendantProcesses, ListsTheRootAndItsValidDescendantsByDepthThenPid) {
  ProcessTableSnapshot snapshot;
  auto& p = snapshot.identities;
  p[1] = {false, 0, 1};
  p[100] = with_parent(1, 10);    // the root
  p[300] = with_parent(100, 20);  // child
  p[200] = with_parent(100, 21);  // child
  p[150] = with_parent(300, 30);  // grandchild, lower pid than both children
  p[400] = with_parent(100, 9);   // claims a parent created after it
  p[401] = with_parent(400, 40);  // reaches the root only through 400
  p[500] = with_parent(501, 50);  // a loop
  p[501] = with_parent(500, 50);
  p[600] = with_parent(999, 60);  // parent not in the snapshot
  p[0] = with_parent(100, 70);    // pid 0 is never listed
  p[-5] = with_parent(100, 70);
  p[700] = with_parent(100, 10);  // created together with its parent: accepted

  const std::vector<DescendantProcess> expected = {
      {10, 100, 0}, {21, 200, 1}, {20, 300, 1}, {10, 700, 1}, {30, 150, 2}};
  EXPECT_EQ(descendant_processes(snapshot, 100), expected);

  ProcessTableSnapshot root_alone;
  root_alone.identities[100] = with_parent(1, 10);
  EXPECT_EQ(descendant_processes(root_alone, 100), (std::vector<DescendantProcess>{{10, 100, 0}}));

  p.erase(100);
  EXPECT_TRUE(descendant_processes(snapshot, 100).empty()) << "no root, no list";
}

TEST(DescendantProcesses, LongListsSortTheSameWay) {
  ProcessTableSnapshot snapshot;
  snapshot.identities[1000] = {false, 0, 1};
  for (std::int32_t pid = 1100; pid > 1000; --pid) {
    snapshot.identities[pid] = with_parent(pid % 2 == 0 ? 1000 : pid + 1, 5);
  }
  const auto listed = descendant_processes(snapshot, 1000);
  ASSERT_EQ(listed.size(), 101u);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.pid < b.pid;
  }));
  EXPECT_EQ(listed[1].pid, 1002);
  EXPECT_EQ(listed.back().depth, 2u);
}

TEST(DescendantProcesses, HolderListsCompareInOrder) {
  std::vector<SessionFileHolder> a = {{5, 30, 1, true}, {5, 20, 1, false}, {1, 10, 0, false}};
  std::vector<SessionFileHolder> b = {{1, 10, 0, false}, {5, 20, 1, false}, {5, 30, 1, true}};
  EXPECT_FALSE(holder_lists_equal(a, b));
  sort_session_file_holders(a);
  EXPECT_EQ(a.front().pid, 10);
  EXPECT_TRUE(holder_lists_equal(a, b));
  b.back().writable = false;
  EXPECT_FALSE(holder_lists_equal(a, b));
  b.pop_back();
  EXPECT_FALSE(holder_lists_equal(a, b));
}

}  // namespace
}  // namespace plax::attention
