#include "platform/file_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "support/temp_dir.hpp"

namespace plax::platform {
namespace {

using namespace std::chrono_literals;

// Collects the events one registration receives.
struct Received {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<FileWatchEvent> events;

  FileWatchCallback callback() {
    return [this](const FileWatchResult& result) {
      if (!result) return;
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(*result);
      arrived.notify_all();
    };
  }
  bool wait_for_path(const std::filesystem::path& path) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, 20s, [&] {
      for (const auto& event : events) {
        for (const auto& p : event.paths) {
          if (p == path) return true;
        }
      }
      return false;
    });
  }
};

TEST(FileWatcherTest, TwoRegistrationsOnOneFolderAreIndependent) {
  test::TempDir dir;
  Received first;
  Received second;
  auto watcher = FileWatcher::create();
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  auto first_id = (*watcher)->watch_directory(dir.path(), first.callback());
  auto second_id = (*watcher)->watch_directory(dir.path(), second.callback());
  ASSERT_TRUE(first_id.has_value());
  ASSERT_TRUE(second_id.has_value());

  std::ofstream(dir.path() / "a.txt") << "a";
  ASSERT_TRUE(first.wait_for_path(dir.path() / "a.txt"));
  ASSERT_TRUE(second.wait_for_path(dir.path() / "a.txt"));

  // After the first registration goes, the folder stays watched for the second.
  (*watcher)->unwatch(*first_id);
  std::ofstream(dir.path() / "b.txt") << "b";
  ASSERT_TRUE(second.wait_for_path(dir.path() / "b.txt"));
  watcher->reset();
  for (const auto& event : first.events) EXPECT_NE(event.paths.front(), dir.path() / "b.txt");
}

TEST(FileWatcherTest, ReportsWritesAndRenames) {
  test::TempDir dir;
  Received received;
  auto watcher = FileWatcher::create();
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch_directory(dir.path(), received.callback()).has_value());

  std::ofstream(dir.path() / "draft") << "text";
  std::filesystem::rename(dir.path() / "draft", dir.path() / "final");
  ASSERT_TRUE(received.wait_for_path(dir.path() / "final"));
  watcher->reset();

  bool closed_after_write = false;
  bool renamed_to = false;
  for (const auto& event : received.events) {
    if (event.kind == FileEventKind::CloseWrite && event.paths.front() == dir.path() / "draft")
      closed_after_write = true;
    if (event.kind == FileEventKind::RenameTo && event.paths.front() == dir.path() / "final")
      renamed_to = true;
  }
  EXPECT_TRUE(closed_after_write);
  EXPECT_TRUE(renamed_to);
}

TEST(FileWatcherTest, ATreeWatchCoversFoldersBelowAndLaterOnesAndEndsWhollyOnUnwatch) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a" / "b");
  Received tree;
  Received sentinel;
  auto watcher = FileWatcher::create();
  ASSERT_TRUE(watcher.has_value());
  auto tree_id = (*watcher)->watch_tree(dir.path(), tree.callback());
  ASSERT_TRUE(tree_id.has_value()) << tree_id.error();
  ASSERT_TRUE((*watcher)->watch_directory(dir.path(), sentinel.callback()).has_value());

  std::ofstream(dir.path() / "a" / "b" / "old.txt") << "x";
  ASSERT_TRUE(tree.wait_for_path(dir.path() / "a" / "b" / "old.txt"));
  // A folder tree made in one go: its file is seen whether it was written before or after
  // the new folders' watches started.
  std::filesystem::create_directories(dir.path() / "n" / "m");
  std::ofstream(dir.path() / "n" / "m" / "new.txt") << "x";
  ASSERT_TRUE(tree.wait_for_path(dir.path() / "n" / "m" / "new.txt"));

  (*watcher)->unwatch(*tree_id);
  std::ofstream(dir.path() / "a" / "b" / "after.txt") << "x";
  std::ofstream(dir.path() / "n" / "m" / "after.txt") << "x";
  std::ofstream(dir.path() / "last.txt") << "x";
  ASSERT_TRUE(sentinel.wait_for_path(dir.path() / "last.txt"));
  watcher->reset();
  for (const auto& event : tree.events) {
    EXPECT_NE(event.paths.front().filename(), "after.txt");
    EXPECT_NE(event.paths.front().filename(), "last.txt");
  }
}

TEST(FileWatcherTest, MissingFolderIsRefused) {
  test::TempDir dir;
  auto watcher = FileWatcher::create();
  ASSERT_TRUE(watcher.has_value());
  auto refused = (*watcher)->watch_directory(dir.path() / "missing", [](const FileWatchResult&) {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());
  EXPECT_FALSE((*watcher)->watch_tree(dir.path() / "missing", [](const FileWatchResult&) {}));
}

}  // namespace
}  // namespace plax::platform
