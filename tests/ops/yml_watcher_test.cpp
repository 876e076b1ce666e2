#include "ops/yml_watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

using platform::FileEventKind;
using platform::FileWatchEvent;
using platform::FileWatchResult;
using namespace std::chrono_literals;

// Records the projects whose change the worker handled.
struct HandledChanges {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int64_t> projects;

  ProjectFileChangeHandler handler() {
    return [this](int64_t project_id) -> std::expected<void, std::string> {
      std::lock_guard<std::mutex> lock(mutex);
      projects.push_back(project_id);
      changed.notify_all();
      return {};
    };
  }

  // Waits until `count` changes were handled, or gives up after a generous bound.
  bool wait_for(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return projects.size() >= count; });
  }

  // Waits until `project` was handled at position `from` or later (same bound).
  bool wait_for_project(int64_t project, size_t from) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return handled_since(project, from); });
  }

  bool handled_since(int64_t project, size_t from) const {
    return from < projects.size() && std::find(projects.begin() + static_cast<std::ptrdiff_t>(from),
                                               projects.end(), project) != projects.end();
  }

  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return projects.size();
  }
};

FileWatchResult event(FileEventKind kind, std::vector<std::filesystem::path> paths) {
  return FileWatchEvent{kind, std::move(paths)};
}

TEST(YmlWatcherTest, NoticesARealEditOfTheProjectFileUntilUnwatched) {
  test::TempDir dir;
  // Project 42 is the one under test; 43 and 44 are edited after it as markers.
  const std::map<int64_t, std::filesystem::path> folders = {
      {42, dir.path() / "project"}, {43, dir.path() / "marker-1"}, {44, dir.path() / "marker-2"}};
  for (const auto& [id, folder] : folders) {
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "plax.yml") << "processes: {}\n";
  }
  auto edit = [&](int64_t id) {
    std::ofstream(folders.at(id) / "plax.yml", std::ios::app) << "# edited\n";
  };

  HandledChanges handled;
  YmlWatcher watcher({.quiet_period = 20ms, .on_change = handled.handler()});
  // Declared after the service so that it goes first: its callbacks call into the service.
  auto files = platform::FileWatcher::create();
  ASSERT_TRUE(files.has_value()) << files.error();
  for (const auto& [id, folder] : folders) {
    ASSERT_TRUE(watcher.watch_project(**files, id, folder).has_value());
  }
  start_yml_watcher(watcher);

  std::ofstream(folders.at(42) / "notes.txt") << "not the project file\n";
  edit(42);
  ASSERT_TRUE(handled.wait_for_project(42, 0));
  // Events arrive in the order of the edits and the worker takes the oldest change
  // first, so once a marker edited later has been handled, every change before it
  // has been handled too: nothing of the first edit is left in flight.
  edit(43);
  ASSERT_TRUE(handled.wait_for_project(43, 0));

  watcher.unwatch_project(**files, 42);
  EXPECT_FALSE(watcher.pending_change(42).has_value());
  const size_t before = handled.count();
  edit(42);
  edit(44);
  ASSERT_TRUE(handled.wait_for_project(44, 0));
  std::lock_guard<std::mutex> lock(handled.mutex);
  EXPECT_FALSE(handled.handled_since(42, before)) << "an edit after unwatching was handled";
  // Writing and closing may be handled as one change or, on a slow machine, two.
  EXPECT_GE(std::count(handled.projects.begin(), handled.projects.begin() + before, 42), 1);
}

TEST(YmlWatcherTest, OnlyChangesOfTheExactFileNameCount) {
  YmlWatcher watcher({.quiet_period = 1h, .on_change = nullptr});
  watcher.add_project_entry(1);
  const std::filesystem::path folder = "/projects/one";

  const FileWatchResult ignored[] = {
      event(FileEventKind::Modify, {folder / "Plax.yml"}),
      event(FileEventKind::Modify, {folder / "plax.yml.bak"}),
      event(FileEventKind::AccessRead, {folder / "plax.yml"}),
      event(FileEventKind::CloseRead, {folder / "plax.yml"}),
      std::unexpected(std::string("lost events")),
  };
  for (const auto& result : ignored) watcher.on_watch_result(1, result);
  EXPECT_EQ(watcher.pending_change(1).value(), std::nullopt);
  EXPECT_EQ(watcher.wake_counter(), 0u);

  // Only the first matching path counts, wherever it is in the event.
  watcher.on_watch_result(
      1, event(FileEventKind::CloseWrite, {folder / "other", folder / "plax.yml"}));
  EXPECT_TRUE(watcher.pending_change(1).value().has_value());
}

TEST(YmlWatcherTest, ABurstWakesTheWorkerOnceAndKeepsTheNewestTime) {
  YmlWatcher watcher({.quiet_period = 1h, .on_change = nullptr});
  watcher.add_project_entry(7);
  const auto change = event(FileEventKind::Modify, {"/p/plax.yml"});

  watcher.on_watch_result(7, change);
  const auto first = watcher.pending_change(7).value().value();
  watcher.on_watch_result(7, change);
  const auto second = watcher.pending_change(7).value().value();
  EXPECT_GE(second, first);
  EXPECT_EQ(watcher.wake_counter(), 1u);

  // A project that is not registered (or no longer) changes nothing.
  watcher.on_watch_result(8, change);
  EXPECT_FALSE(watcher.pending_change(8).has_value());
  watcher.remove_project_entry(7);
  watcher.on_watch_result(7, change);
  EXPECT_FALSE(watcher.pending_change(7).has_value());
  EXPECT_EQ(watcher.wake_counter(), 1u);
}

TEST(YmlWatcherTest, ClosedServiceTakesNothingAndDoesNotStart) {
  YmlWatcher watcher({.quiet_period = 1h, .on_change = nullptr});
  watcher.add_project_entry(3);
  watcher.close();
  watcher.on_watch_result(3, event(FileEventKind::Modify, {"/p/plax.yml"}));
  EXPECT_EQ(watcher.pending_change(3).value(), std::nullopt);
  watcher.start();
  EXPECT_FALSE(watcher.worker_started());
}

TEST(YmlWatcherTest, StartingTwiceStartsOneWorker) {
  HandledChanges handled;
  YmlWatcher watcher({.quiet_period = 0ms, .on_change = handled.handler()});
  watcher.add_project_entry(5);
  start_yml_watcher(watcher);
  start_yml_watcher(watcher);
  EXPECT_TRUE(watcher.worker_started());
  watcher.on_watch_result(5, event(FileEventKind::Create, {"/p/plax.yml"}));
  ASSERT_TRUE(handled.wait_for(1));
  std::lock_guard<std::mutex> lock(handled.mutex);
  EXPECT_EQ(handled.projects.size(), 1u);
}

TEST(YmlWatcherTest, WatchingAMissingFolderFails) {
  test::TempDir dir;
  YmlWatcher watcher({});
  auto files = platform::FileWatcher::create();
  ASSERT_TRUE(files.has_value());
  auto refused = watcher.watch_project(**files, 1, dir.path() / "missing");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Failed to watch directory: ")) << refused.error();
  EXPECT_FALSE(watcher.pending_change(1).has_value());
}

TEST(ProjectFolderReadableTest, OnlyDirectoriesPass) {
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_TRUE(ensure_project_folder_readable(dir.path()).has_value());
  for (const auto& path : {dir.path() / "missing", dir.path() / "file"}) {
    auto refused = ensure_project_folder_readable(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Project path is not a readable directory");
  }
}

}  // namespace
}  // namespace plax
