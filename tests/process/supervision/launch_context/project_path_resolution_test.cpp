#include "process/supervision/launch_context/project_path_resolution.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

/// A project folder with a sub-folder, and a folder beside it that is outside.
struct Layout {
  test::TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::path project = base / "proj";
  fs::path outside = base / "outside";
  Layout() {
    fs::create_directories(project / "src" / "lib");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, project / "escape");
    fs::create_directory_symlink(project / "src", project / "inner");
    fs::create_directory_symlink(project / "gone", project / "dangling");
  }
  std::string refusal(std::string_view working_dir) const {
    return "Repo-controlled working_dir '" + std::string(working_dir) +
           "' must stay within project root '" + project.string() + "'";
  }
};

std::string resolved(std::string_view project, std::optional<std::string> working_dir) {
  auto result = resolve_project_path(project, working_dir);
  return result ? result->string() : "error: " + result.error().display();
}

TEST(ResolveProjectPath, KeepsTheWorkingDirectoryInsideTheProjectThroughLinks) {
  Layout layout;
  const std::string project = layout.project.string();
  const struct {
    std::optional<std::string> working_dir;
    std::string expected;
  } cases[] = {
      {std::nullopt, project},
      {"src", project + "/src"},
      {"./src/./lib/", project + "/src/lib"},
      {"src/../src/lib", project + "/src/lib"},
      {"inner/lib", project + "/src/lib"},                  // a link that stays inside resolves
      {"src/not-yet/made", project + "/src/not-yet/made"},  // not there yet: lexical
      {project + "/src", project + "/src"},                 // absolute, inside
      {"../outside", "error: " + layout.refusal("../outside")},
      {"src/../../outside", "error: " + layout.refusal("src/../../outside")},
      {"escape", "error: " + layout.refusal("escape")},
      {"escape/new", "error: " + layout.refusal("escape/new")},
      {layout.outside.string(), "error: " + layout.refusal(layout.outside.string())},
      {"C:work", "error: " + layout.refusal("C:work")},
      {"\\\\host\\share", "error: " + layout.refusal("\\\\host\\share")},
      {"Src", project + "/Src"},  // letter case counts: another (missing) folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved(project, c.working_dir), c.expected) << c.working_dir.value_or("(none)");
  }
  // A dangling link is no missing folder to create later: it cannot be inspected.
  const std::string dangling = resolved(project, "dangling/x");
  EXPECT_TRUE(dangling.starts_with("error: Failed to inspect working_dir 'dangling/x': "))
      << dangling;
  EXPECT_EQ(
      resolved(project + "/missing", std::nullopt),
      "error: Failed to resolve project path '" + project + "/missing': No such file or directory");
}

TEST(ResolveProjectPath, WslNetworkProjectsResolveLexically) {
  const std::string project = R"(\\wsl$\Ubuntu\home\me\app)";
  const std::string refusal_root = "' must stay within project root '" + project + "'";
  EXPECT_EQ(resolved(project, std::nullopt), project);
  const struct {
    std::string working_dir;
    std::string expected;
  } cases[] = {
      {"src/./lib", project + "/src/lib"},
      {"src\\..\\web", project + "/web"},
      {".", project},
      {"/etc", "error: Repo-controlled working_dir '/etc" + refusal_root},
      {"\\etc", "error: Repo-controlled working_dir '\\etc" + refusal_root},
      {"C:\\x", "error: Repo-controlled working_dir 'C:\\x" + refusal_root},
      {"src/../..", "error: Repo-controlled working_dir 'src/../.." + refusal_root},
  };
  for (const auto& c : cases) {
    auto lexical = resolve_working_dir(project, c.working_dir);
    ASSERT_TRUE(lexical.has_value());
    EXPECT_EQ(*lexical ? **lexical : "error: " + lexical->error().display(), c.expected)
        << c.working_dir;
  }
  EXPECT_FALSE(resolve_working_dir("/home/me/app", std::string("src")).has_value());
}

}  // namespace
}  // namespace plax
