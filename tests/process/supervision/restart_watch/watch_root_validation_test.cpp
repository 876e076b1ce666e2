#include "process/supervision/restart_watch/watch_root_validation.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

using Kind = RestartPatternSkip::Kind;

TEST(ValidateWatchRoot, ProtectsPlaxDataAndRefusesTooBroadRecursiveRoots) {
  const WatchRootPolicy policy{"/home/ada", {"/home/ada/.local/share/plax"}};
  const struct {
    const char* folder;
    bool recursive;
    std::optional<Kind> refused;
  } cases[] = {
      {"/home/ada/src/app", true, std::nullopt},
      {"/home/ada/.local/share/plax/logs", false, Kind::InsideProtectedAppData},
      {"/home/ada/.local/share/plax", true, Kind::InsideProtectedAppData},
      {"/home/ada/.local", true, Kind::IncludesProtectedAppData},
      {"/home/ada/.local", false, std::nullopt},  // only its own entries are watched
      {"/home/ada", true, Kind::IncludesProtectedAppData},
      {"/", true, Kind::IncludesProtectedAppData},
      {"/home/", true, Kind::IncludesProtectedAppData},
      {"/home/ada", false, std::nullopt},
      {"/home/adam", true, std::nullopt},                    // a name prefix is not a folder prefix
      {"/Home/ada/.local/share/plax", false, std::nullopt},  // letter case counts
  };
  for (const auto& c : cases) {
    auto result = validate_watch_root(c.folder, c.recursive, policy);
    if (c.refused) {
      ASSERT_FALSE(result.has_value()) << c.folder;
      EXPECT_EQ(result.error().kind, *c.refused) << c.folder;
    } else {
      EXPECT_TRUE(result.has_value()) << c.folder << ": " << result.error().display();
    }
  }
}

TEST(ValidateWatchRoot, TooBroadWithoutProtectedFolders) {
  const WatchRootPolicy with_home{"/home/ada", {}};
  for (const char* folder : {"/", "/home", "/home/ada/", "/home/ada/."}) {
    auto result = validate_watch_root(folder, true, with_home);
    ASSERT_FALSE(result.has_value()) << folder;
    EXPECT_EQ(result.error().display(), "recursive watch root '" + std::string(folder) +
                                            "' is too broad for auto-restart watching");
  }
  EXPECT_TRUE(validate_watch_root("/home", false, with_home).has_value());
  const WatchRootPolicy without_home{};
  EXPECT_TRUE(validate_watch_root("/home/ada", true, without_home).has_value());
  EXPECT_FALSE(validate_watch_root("/home", true, without_home).has_value());
}

}  // namespace
}  // namespace plax
