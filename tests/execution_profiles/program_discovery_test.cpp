#include "execution_profiles/program_discovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "execution_profiles/program_path_resolution.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using Names = std::vector<std::string>;

void make_executable(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), 0755);
}

/// Runs a check with the current folder changed, restoring it afterwards.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(ProgramCandidateNames, AddsPathextPiecesOnlyWithoutAnExtension) {
  EXPECT_EQ(program_candidate_names("pwsh", std::nullopt),
            (Names{"pwsh", "pwsh.COM", "pwsh.EXE", "pwsh.BAT", "pwsh.CMD"}));
  EXPECT_EQ(program_candidate_names("pwsh.exe", std::nullopt), Names{"pwsh.exe"});
  EXPECT_EQ(program_candidate_names(".bashrc", ".X"), (Names{".bashrc", ".bashrc.X"}));
  EXPECT_EQ(program_candidate_names("p", " .a ;EXE;.b\\c;;.d"), (Names{"p", "p.a", "p.d"}));
}

TEST(IsProgramRunnable, SearchesOnlyAbsolutePathFolders) {
  TempDir dir;
  make_executable(dir / "cwd" / "prog");
  make_executable(dir / "bin" / "tool.EXE");
  fs::create_directories(dir / "bin" / "folder.exe");
  std::ofstream(dir / "bin" / "plain") << "text";
  InFolder in_cwd(dir / "cwd");
  ScopedEnv pathext("PATHEXT", nullptr);

  {
    ScopedEnv path("PATH", ("::.:" + (dir / "bin").string()).c_str());
    EXPECT_FALSE(is_program_runnable("prog"));
    EXPECT_TRUE(is_program_runnable("  tool  "));
    EXPECT_TRUE(is_program_runnable("./prog"));
    EXPECT_FALSE(is_program_runnable("folder.exe"));
    EXPECT_FALSE(is_program_runnable("plain"));
    EXPECT_FALSE(is_program_runnable("   "));
  }
  {
    ScopedEnv path("PATH", nullptr);
    EXPECT_FALSE(is_program_runnable("tool"));
  }
}

TEST(FindGitBash, LooksInTheUsualInstallFoldersThenOnPath) {
  TempDir dir;
  ScopedEnv program_files("ProgramFiles", (dir / "Program Files").c_str());
  ScopedEnv w6432("ProgramW6432", (dir / "Program Files").c_str());
  ScopedEnv x86("ProgramFiles(x86)", nullptr);
  ScopedEnv scoop("SCOOP", nullptr);
  ScopedEnv profile("USERPROFILE", nullptr);
  ScopedEnv local("LOCALAPPDATA", (dir / "local").c_str());
  ScopedEnv path("PATH", (dir / "sys").c_str());
  make_executable(dir / "sys" / "bash.exe");

  EXPECT_EQ(find_git_bash_command(), std::nullopt);

  make_executable(dir / "local" / "Programs" / "Git" / "usr" / "bin" / "bash.exe");
  EXPECT_EQ(
      find_git_bash_command(),
      (dir / "local" / "Programs" / "Git" / "usr" / "bin" / "bash.exe").string() + " --login -i");

  make_executable(dir / "Program Files" / "Git" / "bin" / "bash.exe");
  EXPECT_EQ(find_git_bash_command(),
            "\"" + (dir / "Program Files" / "Git" / "bin" / "bash.exe").string() + "\" --login -i");

  EXPECT_EQ(git_bash_in_directory(dir / "sys", {"bash.exe"}), std::nullopt);
  make_executable(dir / "tools" / "GIT" / "bin" / "bash.exe");
  EXPECT_EQ(git_bash_in_directory(dir / "tools" / "GIT" / "bin", {"bash.exe"}),
            dir / "tools" / "GIT" / "bin" / "bash.exe");
}

TEST(ListWslDistributions, IsEmptyWhereWslIsNotInstalled) {
  EXPECT_TRUE(list_wsl_distributions().empty());
}

TEST(WslProfileSlug, KeepsLettersAndDigitsAndCollapsesTheRest) {
  EXPECT_EQ(wsl_profile_slug("Ubuntu-22.04"), "ubuntu-22-04");
  EXPECT_EQ(wsl_profile_slug("My Distro!"), "my-distro");
  EXPECT_EQ(wsl_profile_slug("--Arch__Linux--"), "arch-linux");
  EXPECT_EQ(wsl_profile_slug("!!!"), "shell");
  EXPECT_EQ(wsl_profile_slug("\xC3\x9C"
                             "ber"),
            "ber");
}

TEST(ProgramExtensions, StartsWithTheFixedFourThenPathext) {
  EXPECT_EQ(program_extensions({{"PathExt", ".COM;.EXE"}}),
            (Names{".exe", ".cmd", ".bat", ".ps1", ".com"}));
  EXPECT_EQ(program_extensions({{"PATHEXT", "  "}}), (Names{".exe", ".cmd", ".bat", ".ps1"}));
  EXPECT_EQ(program_extensions({{"PATHEXT", "py; .JS ;.exe"}}),
            (Names{".exe", ".cmd", ".bat", ".ps1", ".py", ".js"}));
}

TEST(ResolveProgramPath, UsesThePathOfTheGivenEnvironmentAndNeverTheCurrentFolder) {
  TempDir dir;
  make_executable(dir / "cwd" / "agent");
  make_executable(dir / "bin" / "agent");
  make_executable(dir / "bin" / "tool.cmd");
  make_executable(dir / "bin" / "other");
  InFolder in_cwd(dir / "cwd");

  EnvironmentMap env{{"Path", ":.:" + (dir / "bin").string()}};
  EXPECT_EQ(resolve_program_path("agent", env), (dir / "bin" / "agent").string());
  EXPECT_EQ(resolve_program_path("tool", env), (dir / "bin" / "tool.cmd").string());
  EXPECT_EQ(resolve_program_path("tool.cmd", env), (dir / "bin" / "tool.cmd").string());
  EXPECT_EQ(resolve_program_path("missing-program", env), "missing-program");
  EXPECT_EQ(resolve_program_path("agent", {{"PATH", ""}}), "agent");
  // Path-like names: an extension keeps the name as written; without one each extension is tried.
  EXPECT_EQ(resolve_program_path("./nothing.exe", env), "./nothing.exe");
  EXPECT_EQ(resolve_program_path((dir / "bin" / "tool").string(), env),
            (dir / "bin" / "tool.cmd").string());
  EXPECT_EQ(resolve_program_path("sub/agent", env), "sub/agent");
}

TEST(CommandHomeDir, PrefersAnExistingAbsoluteHome) {
  TempDir dir;
  {
    ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(command_home_dir(), dir.path());
  }
  {
    ScopedEnv home("HOME", "relative/home");
    auto fallback = command_home_dir();
    if (fallback) {
      EXPECT_TRUE(fallback->is_absolute());
    }
  }
}

}  // namespace
}  // namespace plax
