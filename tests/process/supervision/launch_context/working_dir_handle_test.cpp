#include "process/supervision/launch_context/working_dir_handle.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/pseudo_terminal.hpp"
#include "platform/pty_child.hpp"
#include "process/supervision/launch_context/project_path_resolution.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;

/// Runs `pwd -P` in a pseudo terminal, started in `spec`'s folder; its output line.
std::string physical_folder_of_child(platform::PtyChildSpec spec) {
  auto terminal = platform::open_pseudo_terminal({80, 24});
  EXPECT_TRUE(terminal.has_value());
  spec.program_path = "/bin/sh";
  spec.argv = {"sh", "-c", "pwd -P"};
  spec.envp = {"PATH=/usr/bin:/bin"};
  auto child = platform::launch_pty_child(terminal->slave.get(), spec);
  EXPECT_TRUE(child.has_value());
  terminal->slave.reset();
  std::string output;
  char buffer[512];
  while (true) {
    auto n = platform::read_terminal_output(terminal->master.get(), buffer, -1);
    if (!n || *n == 0) break;
    output.append(buffer, *n);
  }
  if (child) (void)child->wait_for_exit(std::chrono::milliseconds(-1));
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

TEST(OpenWorkingDirWithinRoot, TheChildStartsInTheCheckedFolderEvenWhenTheLinkIsSwapped) {
  test::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path project = base / "proj";
  fs::create_directories(project / "inner");
  fs::create_directories(base / "outside");
  fs::create_directory_symlink(project / "inner", project / "work");

  ASSERT_TRUE(resolve_project_path(project.string(), std::string("work")).has_value());
  auto checked = open_working_dir_within_root(project / "work", project);
  ASSERT_TRUE(checked.has_value()) << checked.error().display();
  EXPECT_EQ(checked->real_path, project / "inner");

  // Between the check and the start the link is pointed outside the project.
  fs::remove(project / "work");
  fs::create_directory_symlink(base / "outside", project / "work");

  platform::PtyChildSpec by_path;
  by_path.working_dir = (project / "work").string();
  EXPECT_EQ(physical_folder_of_child(by_path), (base / "outside").string())
      << "a path is looked up again when the child starts";

  platform::PtyChildSpec by_descriptor;
  by_descriptor.working_dir = (project / "work").string();
  by_descriptor.working_dir_fd = checked->folder.get();
  EXPECT_EQ(physical_folder_of_child(by_descriptor), (project / "inner").string());

  auto refused = open_working_dir_within_root(project / "work", project);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Repo-controlled working_dir '" + (project / "work").string() +
                "' must stay within project root '" + project.string() + "'");
  auto missing = open_working_dir_within_root(project / "missing", project);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().display().starts_with("Failed to inspect working_dir '"));
}

}  // namespace
}  // namespace plax
