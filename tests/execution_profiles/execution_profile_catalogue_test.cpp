#include "execution_profiles/execution_profile_catalogue.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

using Ids = std::vector<std::string>;

/// A machine described by the test: what exists and what the probes answer.
struct FakeMachine {
  std::string shell = "/bin/bash";
  std::optional<std::string> comspec;
  std::set<std::string> runnable;
  std::optional<std::string> git_bash;
  std::vector<std::string> distributions;
  int listings = 0;
  int git_bash_probes = 0;

  CatalogueProbes probes() {
    CatalogueProbes p;
    p.login_shell = [this] { return shell; };
    p.comspec = [this] { return comspec; };
    p.is_program_runnable = [this](std::string_view program) {
      return runnable.contains(std::string(program));
    };
    p.find_git_bash_command = [this] {
      ++git_bash_probes;
      return git_bash;
    };
    p.list_wsl_distributions = [this] {
      ++listings;
      return distributions;
    };
    return p;
  }
};

FakeMachine windows_machine() {
  FakeMachine machine;
  machine.shell = "C:\\Windows\\System32\\cmd.exe";
  machine.comspec = "C:\\Windows\\System32\\cmd.exe";
  machine.runnable = {"pwsh.exe", "powershell.exe", "wsl.exe", "C:\\Windows\\System32\\cmd.exe"};
  machine.git_bash = "\"C:\\Program Files\\Git\\bin\\bash.exe\" --login -i";
  machine.distributions = {"Ubuntu-22.04", "Debian"};
  return machine;
}

Ids ids(const std::vector<ProfileCatalogueEntry>& entries) {
  Ids out;
  for (const auto& entry : entries) out.push_back(entry.profile.id);
  return out;
}

std::string default_id(const std::vector<ProfileCatalogueEntry>& entries) {
  std::string found;
  for (const auto& entry : entries) {
    if (entry.profile.isDefault) {
      EXPECT_TRUE(found.empty()) << "two defaults";
      found = entry.profile.id;
    }
  }
  return found;
}

const ProfileCatalogueEntry& entry(const std::vector<ProfileCatalogueEntry>& entries,
                                   std::string_view id) {
  for (const auto& e : entries) {
    if (e.profile.id == id) return e;
  }
  ADD_FAILURE() << "no entry " << id;
  static ProfileCatalogueEntry none;
  return none;
}

TEST(ExecutionProfileCatalogue, OnThisMachineOnlyTheSystemShellIsAvailable) {
  auto profiles = list_execution_profiles({}, std::nullopt);
  ASSERT_GE(profiles.size(), 6u);
  EXPECT_EQ(profiles[0].id, "system");
  EXPECT_TRUE(profiles[0].available);
  EXPECT_TRUE(profiles[0].isDefault);
  EXPECT_FALSE(profiles[0].command.empty());
  for (size_t i = 1; i < profiles.size(); ++i) {
    EXPECT_FALSE(profiles[i].available) << profiles[i].id;
    EXPECT_FALSE(profiles[i].isDefault) << profiles[i].id;
  }
  Ids listed;
  for (const auto& p : profiles) listed.push_back(p.id);
  EXPECT_EQ(listed, (Ids{"system", "windows:powershell-7", "windows:windows-powershell",
                         "windows:cmd", "windows:git-bash", "wsl:default"}));
  EXPECT_EQ(to_json(profiles[5]).dump(),
            R"({"id":"wsl:default","name":"WSL default","envKey":"wsl:default",)"
            R"("environmentKind":"wsl","shellKind":"custom","command":"wsl.exe","args":[],)"
            R"("source":"detected","available":false,"visible":true,"isDefault":false,)"
            R"("wslDistro":null})");
}

TEST(ExecutionProfileCatalogue, FullListOfAWindowsLikeMachine) {
  FakeMachine machine = windows_machine();
  auto entries = build_profile_catalogue({}, std::nullopt, machine.probes());
  EXPECT_EQ(ids(entries),
            (Ids{"system", "windows:powershell-7", "windows:windows-powershell", "windows:cmd",
                 "windows:git-bash", "wsl:default", "wsl:Ubuntu-22.04", "wsl:Debian"}));
  EXPECT_EQ(default_id(entries), "system");
  const auto& git = entry(entries, "windows:git-bash");
  EXPECT_EQ(git.profile.command, "C:\\Program Files\\Git\\bin\\bash.exe");
  EXPECT_EQ(git.profile.args, (Ids{"--login", "-i"}));
  EXPECT_TRUE(git.profile.available);
  const auto& ubuntu = entry(entries, "wsl:Ubuntu-22.04");
  EXPECT_EQ(ubuntu.shell_id, "wsl-ubuntu-22-04");
  EXPECT_EQ(ubuntu.shell_command, "wsl.exe --distribution Ubuntu-22.04");
  EXPECT_EQ(ubuntu.profile.envKey, "wsl:Ubuntu-22.04");
  EXPECT_EQ(ubuntu.profile.wslDistro, "Ubuntu-22.04");
  EXPECT_EQ(entry(entries, "system").profile.shellKind, ExecutionShellKind::Cmd);
}

TEST(ExecutionProfileCatalogue, CmdCommandComesFromComspecUnquoted) {
  FakeMachine machine = windows_machine();
  machine.comspec = "C:\\My Tools\\cmd.exe";
  auto entries = build_profile_catalogue({}, std::nullopt, machine.probes());
  EXPECT_EQ(entry(entries, "windows:cmd").shell_command, "C:\\My Tools\\cmd.exe");
  machine.comspec.reset();
  entries = build_profile_catalogue({}, std::nullopt, machine.probes());
  EXPECT_EQ(entry(entries, "windows:cmd").profile.command, "cmd.exe");
}

TEST(ExecutionProfileCatalogue, HiddenIdsAreTerminalShellIds) {
  FakeMachine machine = windows_machine();
  TerminalShellSettings settings;
  settings.hidden_profile_ids = {"pwsh", "windows:cmd"};
  settings.custom_profiles = {{"pwsh", "My pwsh", "pwsh.exe -NoProfile"}};
  auto entries = build_profile_catalogue(settings, std::nullopt, machine.probes());
  EXPECT_FALSE(entry(entries, "windows:powershell-7").profile.visible);
  EXPECT_FALSE(entry(entries, "pwsh").profile.visible);
  EXPECT_TRUE(entry(entries, "windows:cmd").profile.visible);
}

TEST(ExecutionProfileCatalogue, CustomProfilesKeepTheFirstOfAnIdAndNeverReplaceBuiltins) {
  FakeMachine machine = windows_machine();
  machine.runnable.insert("fish");
  TerminalShellSettings settings;
  settings.custom_profiles = {{"mine", "Fish", "fish -l"},
                              {"mine", "Second", "zsh"},
                              {"windows:cmd", "Fake cmd", "evil.exe"},
                              {"blank", "Blank", "   "}};
  auto entries = build_profile_catalogue(settings, std::nullopt, machine.probes());
  const auto& mine = entry(entries, "mine");
  EXPECT_EQ(mine.profile.name, "Fish");
  EXPECT_EQ(mine.profile.shellKind, ExecutionShellKind::Fish);
  EXPECT_TRUE(mine.profile.available);
  EXPECT_TRUE(mine.is_custom);
  EXPECT_EQ(entry(entries, "windows:cmd").profile.name, "Command Prompt");
  const auto& blank = entry(entries, "blank");
  EXPECT_EQ(blank.profile.command, "");
  EXPECT_FALSE(blank.profile.available);
}

TEST(ExecutionProfileCatalogue, DefaultFollowsTheSettingsInOrder) {
  FakeMachine machine = windows_machine();
  TerminalShellSettings settings;
  settings.default_execution_profile = "not-listed";
  settings.default_terminal_shell_profile = "git-bash";
  settings.legacy_default_terminal_shell = "PWSH.EXE -nologo";
  EXPECT_EQ(default_id(build_profile_catalogue(settings, std::nullopt, machine.probes())),
            "windows:git-bash");
  settings.default_terminal_shell_profile.reset();
  auto entries = build_profile_catalogue(settings, std::nullopt, machine.probes());
  // The legacy command matches PowerShell 7 ignoring case, so no legacy entry is made.
  EXPECT_EQ(default_id(entries), "windows:powershell-7");
  Ids listed = ids(entries);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "legacy-default"), 0);
  EXPECT_TRUE(build_profile_catalogue(settings, "legacy-default", machine.probes()).empty());

  settings.default_execution_profile = "wsl:Debian";
  settings.hidden_profile_ids = {"wsl-debian"};
  EXPECT_EQ(default_id(build_profile_catalogue(settings, std::nullopt, machine.probes())),
            "wsl:Debian");
}

TEST(ExecutionProfileCatalogue, LegacyCommandBecomesACustomDefaultEntry) {
  FakeMachine machine = windows_machine();
  TerminalShellSettings settings;
  settings.legacy_default_terminal_shell = "\"C:\\Tools\\nu.exe\" --login";
  machine.runnable.insert("C:\\Tools\\nu.exe");
  auto entries = build_profile_catalogue(settings, std::nullopt, machine.probes());
  const auto& legacy = entry(entries, "legacy-default");
  EXPECT_EQ(legacy.profile.name, "Custom default");
  EXPECT_EQ(legacy.profile.command, "C:\\Tools\\nu.exe");
  EXPECT_EQ(legacy.profile.args, Ids{"--login"});
  EXPECT_EQ(legacy.profile.source, ExecutionProfileSource::Legacy);
  EXPECT_TRUE(legacy.profile.available);
  EXPECT_EQ(default_id(entries), "legacy-default");

  auto requested = build_profile_catalogue(settings, "legacy-default", machine.probes());
  ASSERT_EQ(ids(requested), Ids{"legacy-default"});
  EXPECT_FALSE(requested[0].profile.isDefault);
}

/// A Linux machine: the login shell exists, no Windows shell does.
FakeMachine linux_machine() {
  FakeMachine machine;
  machine.shell = "/bin/bash";
  machine.runnable = {"/bin/bash"};
  return machine;
}

TEST(ExecutionProfileCatalogue, AbsentWindowsShellsAreListedButTakePartInNoSelectionRule) {
  struct Case {
    const char* name;
    FakeMachine machine;
    TerminalShellSettings settings;
    /// Empty when no "legacy-default" entry is expected.
    std::optional<bool> legacy_available;
    std::string default_id;
  };
  auto legacy = [](std::string command) {
    TerminalShellSettings settings;
    settings.legacy_default_terminal_shell = std::move(command);
    return settings;
  };
  TerminalShellSettings newer_defaults;
  newer_defaults.default_execution_profile = "windows:powershell-7";
  newer_defaults.default_terminal_shell_profile = "wsl";
  FakeMachine linux_with_pwsh = linux_machine();
  linux_with_pwsh.runnable.insert("pwsh.exe");

  const std::vector<Case> cases = {
      {"PowerShell 7 command, pwsh absent", linux_machine(), legacy("pwsh.exe -NoLogo"), false,
       "legacy-default"},
      {"same in other letter case", linux_machine(), legacy("PWSH.EXE -nologo"), false,
       "legacy-default"},
      {"Windows PowerShell command", linux_machine(), legacy("powershell.exe -NoLogo"), false,
       "legacy-default"},
      {"WSL command, wsl.exe absent", linux_machine(), legacy("wsl.exe"), false, "legacy-default"},
      {"Git Bash command, none found", linux_machine(), legacy("bash.exe --login -i"), false,
       "legacy-default"},
      {"pwsh present on this machine", linux_with_pwsh, legacy("pwsh.exe -NoLogo"), std::nullopt,
       "windows:powershell-7"},
      {"PowerShell 7 on a Windows-like machine", windows_machine(), legacy("pwsh.exe -NoLogo"),
       std::nullopt, "windows:powershell-7"},
      // Command Prompt is listed on every machine, so it is what the legacy command names.
      {"cmd.exe, Command Prompt always listed", linux_machine(), legacy("cmd.exe"), std::nullopt,
       "windows:cmd"},
      {"the login shell", linux_machine(), legacy("/bin/bash"), std::nullopt, "system"},
      {"a Linux program", linux_machine(), legacy("/bin/bash -l"), true, "legacy-default"},
      {"newer defaults naming absent shells", linux_machine(), newer_defaults, std::nullopt,
       "system"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = build_profile_catalogue(c.settings, std::nullopt, c.machine.probes());
    EXPECT_EQ(default_id(entries), c.default_id);
    // The Windows shells stay listed whatever the legacy command says.
    Ids listed = ids(entries);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "windows:powershell-7"), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "legacy-default"),
              c.legacy_available ? 1 : 0);
    auto requested = build_profile_catalogue(c.settings, "legacy-default", c.machine.probes());
    if (c.legacy_available) {
      EXPECT_EQ(entry(entries, "legacy-default").profile.available, *c.legacy_available);
      ASSERT_EQ(ids(requested), Ids{"legacy-default"});
      EXPECT_EQ(requested[0].profile.available, *c.legacy_available);
      EXPECT_EQ(requested[0].shell_command, *c.settings.legacy_default_terminal_shell);
    } else {
      EXPECT_TRUE(requested.empty());
    }
  }
}

TEST(ExecutionProfileCatalogue, RequestedIdsProbeOnlyWhatTheyNeed) {
  FakeMachine machine = windows_machine();
  TerminalShellSettings settings;
  settings.custom_profiles = {{"mine", "Mine", "fish"}};

  EXPECT_EQ(ids(build_profile_catalogue(settings, "system", machine.probes())), Ids{"system"});
  EXPECT_EQ(machine.listings + machine.git_bash_probes, 0);

  EXPECT_EQ(ids(build_profile_catalogue(settings, "wsl:Debian", machine.probes())),
            Ids{"wsl:Debian"});
  EXPECT_EQ(machine.listings, 1);
  EXPECT_TRUE(build_profile_catalogue(settings, "wsl:Missing", machine.probes()).empty());

  EXPECT_EQ(ids(build_profile_catalogue(settings, "mine", machine.probes())), Ids{"mine"});
  EXPECT_EQ(ids(build_profile_catalogue(settings, "windows:git-bash", machine.probes())),
            Ids{"windows:git-bash"});
  EXPECT_EQ(machine.listings, 2);

  // Without wsl.exe the distribution listing never runs.
  machine.runnable.erase("wsl.exe");
  EXPECT_TRUE(build_profile_catalogue(settings, "wsl:Debian", machine.probes()).empty());
  auto full = build_profile_catalogue(settings, std::nullopt, machine.probes());
  EXPECT_EQ(machine.listings, 2);
  EXPECT_FALSE(entry(full, "wsl:default").profile.available);
}

TEST(TerminalShellSummaries, CompactFormOfEveryEntry) {
  TerminalShellSettings settings;
  settings.hidden_profile_ids = {"system"};
  auto summaries = list_terminal_shell_profile_summaries(settings);
  ASSERT_FALSE(summaries.empty());
  EXPECT_EQ(summaries[0].id, "system");
  EXPECT_EQ(summaries[0].source, "system");
  EXPECT_FALSE(summaries[0].visible);
  EXPECT_TRUE(summaries[0].isDefault);
  EXPECT_EQ(
      to_json(summaries[1]).dump(),
      R"({"id":"pwsh","name":"PowerShell 7","command":"pwsh.exe -NoLogo","source":"detected",)"
      R"("available":false,"isDefault":false,"visible":true,"isCustom":false})");
}

}  // namespace
}  // namespace plax
