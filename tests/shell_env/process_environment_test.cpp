#include "shell_env/process_environment.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

using test::ScopedEnv;

TEST(EnsureUtf8Locale, AddsCtypeOnlyWhenNothingAlreadyAsksForUtf8) {
  struct Case {
    EnvironmentMap env;
    std::optional<std::string> ctype;
  };
  const Case cases[] = {
      {{}, "C.UTF-8"},
      {{{"LANG", "en_US.utf8"}}, std::nullopt},
      {{{"LANG", " de_DE.utf-8 "}}, std::nullopt},
      {{{"LANG", "C"}}, "C.UTF-8"},
      {{{"LANG", "  "}}, "C.UTF-8"},
      {{{"LC_ALL", "POSIX"}, {"LANG", "C"}}, std::nullopt},
      {{{"LC_ALL", " "}, {"LC_CTYPE", ""}}, "C.UTF-8"},
      {{{"LC_CTYPE", "fr_FR"}}, "fr_FR"},
  };
  for (const auto& c : cases) {
    EnvironmentMap env = c.env;
    ensure_utf8_locale(env);
    auto it = env.find("LC_CTYPE");
    EXPECT_EQ(it == env.end() ? std::nullopt : std::optional(it->second), c.ctype);
  }
}

TEST(CaptureWarningText, NamesTheReasonAndTheSource) {
  EXPECT_EQ(capture_warning_text(IoErrorKind::TimedOut, 5, false),
            "Login shell timed out after 5 seconds. Using the fallback environment.");
  EXPECT_EQ(capture_warning_text(IoErrorKind::Interrupted, 0, true),
            "Login shell environment capture was cancelled. Using the last captured environment.");
  EXPECT_EQ(capture_warning_text(IoErrorKind::InvalidData, 0, false),
            "Login shell returned an invalid environment. Using the fallback environment.");
  EXPECT_EQ(capture_warning_text(IoErrorKind::NotFound, 0, false),
            "Login shell environment capture failed. Using the fallback environment.");
}

TEST(BuildProcessEnvironment, CopiesTheEnvironmentAndFillsPathHomeAndShell) {
  ScopedEnv path("PATH", nullptr);
  ScopedEnv home("HOME", nullptr);
  ScopedEnv shell("SHELL", nullptr);
  ScopedEnv e2e_home("TARNWICK_E2E_SHELL_HOME", nullptr);
  ScopedEnv e2e_shell("TARNWICK_E2E_SHELL_PATH", nullptr);
  ScopedEnv tauri_home("TAURI_ENV_TARNWICK_E2E_SHELL_HOME", nullptr);
  ScopedEnv tauri_shell("TAURI_ENV_TARNWICK_E2E_SHELL_PATH", nullptr);
  ScopedEnv odd("PLAX_TEST_VALUE", "a=b=c");

  EnvironmentMap env = build_process_environment();
  EXPECT_EQ(env.at("PLAX_TEST_VALUE"), "a=b=c");
  EXPECT_FALSE(env.at("PATH").empty());
  EXPECT_EQ(env.at("PATH").find("::"), std::string::npos);
  EXPECT_TRUE(env.contains("HOME"));
  EXPECT_FALSE(env.at("SHELL").empty());
}

TEST(BuildProcessEnvironment, TestOverridesWinWhenTheyHoldMoreThanBlanks) {
  ScopedEnv e2e_home("TARNWICK_E2E_SHELL_HOME", "   ");
  ScopedEnv tauri_home("TAURI_ENV_TARNWICK_E2E_SHELL_HOME", " /tmp/e2e-home");
  ScopedEnv e2e_shell("TARNWICK_E2E_SHELL_PATH", "/bin/e2e-shell");
  ScopedEnv path("PATH", "/usr/bin:/bin");

  EnvironmentMap env = build_process_environment();
  EXPECT_EQ(env.at("HOME"), " /tmp/e2e-home");
  EXPECT_EQ(env.at("SHELL"), "/bin/e2e-shell");
  EXPECT_EQ(env.at("PATH"), "/usr/bin:/bin");
}

}  // namespace
}  // namespace plax
