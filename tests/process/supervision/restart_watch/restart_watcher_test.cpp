#include "process/supervision/restart_watch/restart_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

using namespace std::chrono_literals;
using Kind = RestartPatternSkip::Kind;
namespace fs = std::filesystem;

/// A project folder with `src/a` inside, its canonical path.
struct Project {
  test::TempDir dir;
  fs::path root = fs::canonical(dir.path());
  Project() { fs::create_directories(root / "src" / "a"); }
  void write(const fs::path& relative) { std::ofstream(root / relative) << "x"; }
};

RestartWatchPlan plan(const Project& project, std::vector<std::string> patterns,
                      WatchRootPolicy policy = {}) {
  auto planned = plan_restart_watch(project.root, patterns, policy);
  EXPECT_TRUE(planned.has_value()) << planned.error();
  return planned.value_or(RestartWatchPlan{});
}

TEST(PlanRestartWatch, WildcardsWatchTheirBaseRecursivelyAndLiteralsTheirFolderAlone) {
  Project project;
  const auto& root = project.root;
  const struct {
    std::vector<std::string> patterns;
    std::vector<WatchRoot> roots;
  } cases[] = {
      {{"*.toml"}, {{root, true}}},
      {{"src/**/*.ts"}, {{root / "src", true}}},
      {{"src/lib*.rs"}, {{root / "src", true}}},
      {{"  ./src/a/x.json "}, {{root / "src" / "a", false}}},
      {{"src/*.ts", "src/**/*.js"}, {{root / "src", true}}},
      {{"src/*.ts", "src/a/*.ts"}, {{root / "src", true}}},
      {{"src/a/*.ts", "src/*.ts"}, {{root / "src", true}}},
      {{"src/a/x.json", "src/a/y.json"}, {{root / "src" / "a", false}}},
      {{"src/a/x.json", "src/*.ts"}, {{root / "src", true}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan(project, c.patterns).roots, c.roots) << c.patterns.front();
  }
}

TEST(PlanRestartWatch, RefusedPatternsCarryTheirReasonAndTheRestStillWork) {
  Project project;
  test::TempDir elsewhere;
  fs::create_directories(project.root / "data");
  fs::create_directory_symlink(elsewhere.path(), project.root / "outside");
  const auto planned = plan(project,
                            {"", "[a-", "../other/*", "/etc/*", "C:\\x\\*", "missing/*.ts",
                             "outside/*.ts", "data/*.db", "src/*.ts"},
                            {std::nullopt, {project.root / "data"}});
  std::vector<std::pair<Kind, std::string>> skipped;
  for (const auto& [reason, pattern] : planned.skipped) skipped.emplace_back(reason.kind, pattern);
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::InvalidGlob, ""},
      {Kind::InvalidGlob, "[a-"},
      {Kind::AbsoluteOrEscaping, "../other/*"},
      {Kind::AbsoluteOrEscaping, "/etc/*"},
      {Kind::AbsoluteOrEscaping, "C:\\x\\*"},
      {Kind::RootMissing, "missing/*.ts"},
      {Kind::OutsideProject, "outside/*.ts"},
      {Kind::InsideProtectedAppData, "data/*.db"},
  };
  EXPECT_EQ(skipped, expected);
  EXPECT_EQ(planned.roots, (std::vector<WatchRoot>{{project.root / "src", true}}));
  EXPECT_EQ(planned.accepted, std::vector<std::string>{"src/*.ts"});
  EXPECT_EQ(planned.skipped[5].first.display(),
            "watch root '" + (project.root / "missing").string() + "' does not exist");
}

TEST(RestartWatchHandler, SendsOneNoticeForMatchingCreationsAndChangesAndForALostQueue) {
  RestartWatchContext context{std::make_shared<FileChangeChannel>(), "/p", {}, 9};
  context.patterns.add(*GlobPattern::compile("src/*.ts"));
  using platform::FileEventKind;
  const struct {
    platform::FileWatchResult result;
    std::optional<std::string> notice;
  } cases[] = {
      {platform::FileWatchEvent{FileEventKind::Create, {"/p/src/a.ts"}}, "/p/src/a.ts"},
      {platform::FileWatchEvent{FileEventKind::Modify, {"/other/src/a.ts", "/p/src/b.ts"}},
       "/p/src/b.ts"},
      {platform::FileWatchEvent{FileEventKind::Modify, {"/p/src/a.js"}}, std::nullopt},
      {platform::FileWatchEvent{FileEventKind::RenameTo, {"/p/src/a.ts"}}, std::nullopt},
      {platform::FileWatchEvent{FileEventKind::Remove, {"/p/src/a.ts"}}, std::nullopt},
      {platform::FileWatchEvent{FileEventKind::Metadata, {"/p/src/a.ts"}}, std::nullopt},
      {platform::FileWatchEvent{FileEventKind::CloseWrite, {"/p/src/a.ts"}}, std::nullopt},
      {std::unexpected(std::string("lost")), std::nullopt},
      {platform::FileWatchEvent{FileEventKind::Overflow, {"/p/src"}}, "/p/src"},
  };
  for (const auto& c : cases) {
    restart_watch_handler(context, c.result);
    auto notice = context.channel->receive_for(0ms);
    EXPECT_EQ(notice.has_value(), c.notice.has_value());
    if (notice && c.notice) {
      EXPECT_EQ(*notice, (FileChangeNotice{*c.notice, 9}));
    }
  }
}

/// The next notice about another file than `previous` (writing a file is a creation and
/// a change, one notice each), with a bound that only a broken watcher reaches.
std::optional<FileChangeNotice> next_notice(RestartWatchState& state,
                                            const std::optional<FileChangeNotice>& previous) {
  while (auto notice = state.channel()->receive_for(20s)) {
    if (!previous || notice->path != previous->path) return notice;
  }
  return std::nullopt;
}

TEST(StartRestartWatcher, ReportsMatchingChangesOnlyAndWatchesFoldersMadeLater) {
  Project project;
  RestartWatchState state({});
  ASSERT_TRUE(start_restart_watcher(state, 4, project.root.string(), {"src/**/*.ts"}));

  // Events arrive in order: had the non-matching change sent a notice, it would come first.
  project.write("src/a.js");
  project.write("src/b.ts");
  auto notice = next_notice(state, std::nullopt);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->path, (project.root / "src" / "b.ts").string());
  const uint64_t watcher_id = notice->watcher_id;

  fs::create_directories(project.root / "src" / "new" / "deeper");
  project.write("src/new/deeper/c.ts");
  notice = next_notice(state, notice);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->path, (project.root / "src" / "new" / "deeper" / "c.ts").string());

  project.write("src/new/deeper/d.js");
  project.write("src/new/e.ts");
  notice = next_notice(state, notice);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->path, (project.root / "src" / "new" / "e.ts").string());

  // A new watcher for the process replaces the old one, with a new id.
  ASSERT_TRUE(start_restart_watcher(state, 4, project.root.string(), {"src/a/x.json"}));
  project.write("src/a/y.json");
  project.write("src/b.ts");
  project.write("src/a/x.json");
  notice = next_notice(state, notice);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->path, (project.root / "src" / "a" / "x.json").string());
  EXPECT_NE(notice->watcher_id, watcher_id);

  remove_restart_watcher(state, 4);
  EXPECT_TRUE(state.registry().lock_ignoring_poison()->empty());
}

TEST(StartRestartWatcher, WithoutAnyUsablePatternNothingIsWatched) {
  Project project;
  RestartWatchState state({});
  ASSERT_TRUE(start_restart_watcher(state, 4, project.root.string(), {"../x/*", "missing/*"}));
  EXPECT_TRUE(state.registry().lock_ignoring_poison()->empty());
  project.write("file.txt");
  auto failed = start_restart_watcher(state, 4, project.root.string(), {"file.txt/x/*.ts"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to resolve watch root '" +
                                (project.root / "file.txt" / "x").string() + "': Not a directory");
}

}  // namespace
}  // namespace plax
