#include "process/supervision/launch_context/launch_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace plax {
namespace {

using Env = ExecutionEnvironmentKind;
using Shell = ExecutionShellKind;
using Args = std::vector<std::string>;

ProcessExecutionContext context_of(Env environment, Shell shell, Args profile_args = {}) {
  ProcessExecutionContext context;
  context.profile.command = "the-shell";
  context.profile.environmentKind = environment;
  context.profile.shellKind = shell;
  context.profile.args = std::move(profile_args);
  context.project_folder = "/src/app";
  context.working_location = HostPath{"/src/app"};
  return context;
}

TEST(BuildLaunchCommand, EachLocalAndWindowsShellRunsOneCommandItsOwnWay) {
  const struct {
    Env environment;
    Shell shell;
    Args profile_args;
    std::optional<std::string> command;
    Args expected;
  } cases[] = {
      {Env::Local,
       Shell::PowerShell,
       {"-NoLogo"},
       "npm run dev",
       {"-NoLogo", "-Command", "npm run dev"}},
      {Env::Windows, Shell::WindowsPowerShell, {}, "x", {"-Command", "x"}},
      {Env::Local, Shell::Cmd, {}, "dir", {"/C", "dir"}},
      {Env::Windows, Shell::Cmd, {}, std::nullopt, {}},
      {Env::Local, Shell::Bash, {}, "make", {"-i", "-l", "-c", "make"}},
      {Env::Local, Shell::Zsh, {"-x"}, "make", {"-x", "-i", "-l", "-c", "make"}},
      {Env::Local, Shell::Fish, {}, std::nullopt, {"-i", "-l"}},
      {Env::Local, Shell::Bash, {"--norc"}, std::nullopt, {"--norc"}},
      {Env::Windows, Shell::Bash, {}, "make", {"-c", "make"}},
      {Env::Windows, Shell::Bash, {}, std::nullopt, {}},
      {Env::Local, Shell::Sh, {}, "a && b", {"-c", "a && b"}},
      {Env::Local, Shell::GitBash, {}, "ls", {"-c", "ls"}},
      {Env::Windows, Shell::Custom, {"-q"}, "ls", {"-q", "-c", "ls"}},
  };
  for (const auto& c : cases) {
    auto launch = build_launch_command(context_of(c.environment, c.shell, c.profile_args),
                                       {c.command, std::nullopt});
    ASSERT_TRUE(launch.has_value());
    EXPECT_EQ(launch->program, "the-shell");
    EXPECT_EQ(launch->args, c.expected) << to_text(c.shell) << " " << c.command.value_or("-");
    EXPECT_EQ(launch->working_dir, std::filesystem::path("/src/app"));
  }
  auto elsewhere = build_launch_command(context_of(Env::Local, Shell::Sh),
                                        {"ls", std::filesystem::path("/tmp")});
  EXPECT_EQ(elsewhere->working_dir, std::filesystem::path("/tmp"));
}

ProcessExecutionContext wsl_context(std::string project_folder, std::string linux_path) {
  ProcessExecutionContext context = context_of(Env::Wsl, Shell::Bash, {"-d", "Ubuntu"});
  context.profile.command = "wsl.exe";
  context.profile.envKey = "wsl:Ubuntu";
  context.project_folder = std::move(project_folder);
  context.working_location = WslPath{std::move(linux_path)};
  return context;
}

TEST(BuildLaunchCommand, WslRunsTheWrapperInTheProjectsLinuxFolder) {
  EXPECT_EQ(kWslPathWrapperScript.size(), 476u);
  const auto context = wsl_context(R"(\\wsl$\Ubuntu\home\me\app)", "/home/me/app");
  auto launch = build_launch_command(context, {"npm test", std::nullopt});
  ASSERT_TRUE(launch.has_value());
  EXPECT_EQ(launch->program, "wsl.exe");
  EXPECT_EQ(launch->args, (Args{"-d", "Ubuntu", "--cd", "/home/me/app", "--exec", "sh", "-lc",
                                std::string(kWslPathWrapperScript), "plax-wsl", "npm test"}));
  EXPECT_EQ(launch->working_dir, std::nullopt);

  auto shell = build_launch_command(context, {std::nullopt, std::nullopt});
  EXPECT_EQ(shell->args, (Args{"-d", "Ubuntu", "--cd", "/home/me/app"}));
}

TEST(BuildLaunchCommand, WslWorkingFoldersMapDirectlyOrRelativeToTheProject) {
  // A host project reached through a configured root has no direct mapping of its folders.
  const auto context = wsl_context("C:\\Src\\App", "/home/me/app/");
  const struct {
    std::string target;
    std::string expected;
  } cases[] = {
      {R"(\\wsl$\Ubuntu\srv\x)", "/srv/x"},
      {"c:/src/app", "/home/me/app/"},
      {"C:\\SRC\\APP\\Web\\..\\Api\\", "/home/me/app/Web/Api"},
      {"c:\\src\\app\\.\\Web", "/home/me/app/Web"},
  };
  for (const auto& c : cases) {
    auto launch = build_launch_command(context, {"x", std::filesystem::path(c.target)});
    ASSERT_TRUE(launch.has_value()) << c.target << ": " << launch.error().display();
    EXPECT_EQ(launch->args[3], c.expected) << c.target;
  }
  auto outside = build_launch_command(context, {"x", std::filesystem::path("C:\\Other")});
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().display().starts_with(
      "Project path is not valid for WSL profile 'wsl:Ubuntu': 'C:\\Other' is a Windows host "
      "path"))
      << outside.error().display();

  auto not_in_wsl = wsl_context("/src/app", "");
  not_in_wsl.working_location = HostPath{"/src/app"};
  auto refused = build_launch_command(not_in_wsl, {"x", std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Project path is not valid for WSL profile 'wsl:Ubuntu': resolved target cwd is not a "
            "WSL path");
}

/// Runs the wrapper with `shell` as $SHELL and a command that prints PATH; its output.
std::string path_seen_by_wrapped_command(const std::string& shell) {
  platform::ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", std::string(kWslPathWrapperScript), "plax-wsl", "printf %s \"$PATH\""};
  command.inherit_environment = false;
  command.env = {{"PATH", "/usr/bin:/bin"}, {"SHELL", shell}};
  command.stdout_mode = platform::StdioMode::Pipe;
  auto child = platform::ChildProcess::spawn(command);
  EXPECT_TRUE(child.has_value());
  if (!child) return {};
  auto out = child->take_stdout();
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(out.get(), buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  (void)child->reap();
  return text;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

TEST(WslPathWrapperScript, AdoptsTheLoginShellsPathOnlyFromItsMarkers) {
  test::TempDir dir;
  write_script(
      dir / "bash",
      R"(printf 'motd\n__PLAX_WSL_PATH_BEGIN__x__PLAX_WSL_PATH_BEGIN__/login/bin:/usr/bin:/bin__PLAX_WSL_PATH_END__\n')");
  std::filesystem::create_directories(dir / "quiet");
  write_script(dir / "quiet" / "zsh",
               R"(printf '\n__PLAX_WSL_PATH_BEGIN____PLAX_WSL_PATH_END__\n')");
  write_script(dir / "other",
               R"(printf '\n__PLAX_WSL_PATH_BEGIN__/no/bin__PLAX_WSL_PATH_END__\n')");

  EXPECT_EQ(path_seen_by_wrapped_command((dir / "bash").string()), "/login/bin:/usr/bin:/bin");
  EXPECT_EQ(path_seen_by_wrapped_command((dir / "quiet" / "zsh").string()), "/usr/bin:/bin");
  EXPECT_EQ(path_seen_by_wrapped_command((dir / "other").string()), "/usr/bin:/bin");
}

}  // namespace
}  // namespace plax
