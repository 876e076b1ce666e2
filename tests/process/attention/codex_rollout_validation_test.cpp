#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "process/attention/codex/codex_rollout_path.hpp"
#include "process/attention/codex/rollout_candidate.hpp"
#include "support/temp_dir.hpp"

namespace plax::attention {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSessionId = "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const std::string kName = std::string("rollout-2025-01-05T10-11-12-") + kSessionId + ".jsonl";

TEST(CodexRolloutPath, ParsesOnlyTheExactShape) {
  const fs::path home = "/home/u/.codex";
  const auto parsed = parse_rollout_path(home / "sessions/2025/01/05" / kName);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->codex_home, home);
  EXPECT_EQ(parsed->session_id, kSessionId);
  EXPECT_EQ(parse_rollout_path("/sessions/2025/01/05/" + kName)->codex_home, fs::path("/"));

  std::string upper_id = kName;
  upper_id[30] = 'A';
  std::string letter_in_time = kName;
  letter_in_time[20] = 'x';
  const std::vector<std::string> refused = {
      "/home/u/.codex/sessions/2025/1/05/" + kName,
      "/home/u/.codex/sessions/2025/01/06/" + kName,
      "/home/u/.codex/sessions/2024/01/05/" + kName,
      "/home/u/.codex/session/2025/01/05/" + kName,
      "/home/u/.codex/sessions/2025/01/05/x" + kName,
      "/home/u/.codex/sessions/2025/01/05/" + letter_in_time,
      "/home/u/.codex/sessions/2025/01/05/" + upper_id,
      "/home/u/.codex/sessions/2025/01/05/" + kName.substr(0, 64) + ".json",
      "/home/u/../u/.codex/sessions/2025/01/05/" + kName,
      "/home/u/.codex/sessions/2025/01/05/./" + kName,
      "home/u/.codex/sessions/2025/01/05/" + kName,
      "/home/u/.codex/sessions/2025/01/05/" + kName + "/",
      "/2025/01/05/" + kName,
  };
  for (const std::string& path : refused) EXPECT_FALSE(parse_rollout_path(path)) << path;

  EXPECT_TRUE(is_rollout_timestamp("2025-01-31T23-59-59"));
  EXPECT_TRUE(is_rollout_timestamp("9999-99-99T99-99-99"));
  EXPECT_FALSE(is_rollout_timestamp("2025-01-31T23:59:59"));
  EXPECT_FALSE(is_rollout_timestamp("2025-1-31T23-59-599"));
  EXPECT_FALSE(is_rollout_timestamp("2025-01-31t23-59-59"));
  EXPECT_TRUE(is_lowercase_uuid(kSessionId));
  EXPECT_FALSE(is_lowercase_uuid("0194A1B2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"));
  EXPECT_FALSE(is_lowercase_uuid(std::string(" ") + kSessionId));
}

TEST(CodexRolloutPath, HomeComesFromCodexHomeElseHome) {
  {
    test::ScopedEnv codex("CODEX_HOME", "/srv/codex");
    test::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(codex_home_dir(), fs::path("/srv/codex"));
  }
  test::ScopedEnv codex("CODEX_HOME", nullptr);
  test::ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(codex_home_dir(), fs::path("/home/u/.codex"));
}

OpenFileIdentity identity_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

constexpr std::uint64_t kLaunch = 1'736'071'872'000;  // 2025-01-05T10:11:12Z
constexpr std::uint64_t kNow = kLaunch + 60'000;

/// A Codex home laid out as Codex lays it out, private to the user, with one rollout file.
class CodexHome {
 public:
  CodexHome() : home_(dir_ / "codex-home"), day_(home_ / "sessions/2025/01/05") {
    fs::create_directories(day_);
    for (fs::path folder = day_; folder != dir_.path(); folder = folder.parent_path()) {
      fs::permissions(folder, fs::perms::owner_all);
    }
    rollout_ = day_ / kName;
    std::ofstream(rollout_, std::ios::binary)
        << R"({"timestamp":"2025-01-05T10:11:12Z","type":"session_meta","payload":{}})"
        << "\n"
        << R"({"timestamp":"2025-01-05T10:11:20Z","type":"event_msg","payload":{"type":"x"}})"
        << "\n";
    fs::permissions(rollout_, fs::perms::owner_read | fs::perms::owner_write);
  }

  const fs::path& home() const { return home_; }
  const fs::path& day() const { return day_; }
  const fs::path& rollout() const { return rollout_; }
  const fs::path& scratch() const { return dir_.path(); }

  RolloutReadOutcome open(std::optional<fs::path> launch_home = std::nullopt) const {
    return open_rollout_candidate({rollout_, identity_of(rollout_)}, launch_home, kLaunch, kNow,
                                  262'144);
  }

 private:
  test::TempDir dir_;
  fs::path home_;
  fs::path day_;
  fs::path rollout_;
};

std::optional<CodexDiscoveryReason> refusal(const RolloutReadOutcome& outcome) {
  if (const auto* reason = std::get_if<CodexDiscoveryReason>(&outcome)) return *reason;
  return std::nullopt;
}

TEST(CodexRolloutCandidate, APrivateRolloutIsRead) {
  CodexHome codex;
  const auto outcome = codex.open(codex.home());
  ASSERT_TRUE(std::holds_alternative<RolloutRead>(outcome));
  const RolloutRead& read = std::get<RolloutRead>(outcome);
  EXPECT_EQ(read.first_line,
            R"({"timestamp":"2025-01-05T10:11:12Z","type":"session_meta","payload":{}})");
  EXPECT_TRUE(read.activity_in_window);
  EXPECT_EQ(refusal(codex.open(codex.scratch() / "other-home")), CodexDiscoveryReason::UnsafePath);
}

TEST(CodexRolloutCandidate, LinksForeignOwnersAndWritableFoldersAreRefused) {
  struct Case {
    std::string name;
    std::function<void(const CodexHome&)> spoil;
    CodexDiscoveryReason reason;
  };
  const std::vector<Case> cases = {
      {"group-writable folder inside the home",
       [](const CodexHome& c) {
         fs::permissions(c.home() / "sessions/2025", fs::perms::group_write, fs::perm_options::add);
       },
       CodexDiscoveryReason::UnsafePath},
      {"others-writable home",
       [](const CodexHome& c) {
         fs::permissions(c.home(), fs::perms::others_write, fs::perm_options::add);
       },
       CodexDiscoveryReason::UnsafePath},
      {"linked month folder",
       [](const CodexHome& c) {
         fs::rename(c.home() / "sessions/2025/01", c.home() / "sessions/2025/real-01");
         fs::create_directory_symlink("real-01", c.home() / "sessions/2025/01");
       },
       CodexDiscoveryReason::UnsafePath},
      {"rollout is a symbolic link",
       [](const CodexHome& c) {
         fs::rename(c.rollout(), c.day() / "real.jsonl");
         fs::create_symlink("real.jsonl", c.rollout());
       },
       CodexDiscoveryReason::UnsafePath},
      {"rollout writable by others",
       [](const CodexHome& c) {
         fs::permissions(c.rollout(), fs::perms::others_write, fs::perm_options::add);
       },
       CodexDiscoveryReason::UnsafePath},
      {"rollout with a second link",
       [](const CodexHome& c) { fs::create_hard_link(c.rollout(), c.scratch() / "copy.jsonl"); },
       CodexDiscoveryReason::FileIntegrityChanged},
  };
  for (const Case& c : cases) {
    CodexHome codex;
    const OpenFileIdentity identity = identity_of(codex.rollout());
    c.spoil(codex);
    // The candidate is the file the inventory saw, whatever now lies at its path.
    const auto outcome =
        open_rollout_candidate({codex.rollout(), identity}, codex.home(), kLaunch, kNow, 262'144);
    EXPECT_EQ(refusal(outcome), c.reason) << c.name;
  }
}

TEST(CodexRolloutCandidate, VanishedReplacedOrForeignFilesAreRefused) {
  {
    CodexHome codex;
    const OpenFileIdentity identity = identity_of(codex.rollout());
    fs::remove(codex.rollout());
    EXPECT_EQ(refusal(open_rollout_candidate({codex.rollout(), identity}, std::nullopt, kLaunch,
                                             kNow, 262'144)),
              CodexDiscoveryReason::FileAcquisitionUnavailable);
  }
  {
    CodexHome codex;
    OpenFileIdentity other = identity_of(codex.rollout());
    other.inode += 1;
    EXPECT_EQ(refusal(open_rollout_candidate({codex.rollout(), other}, std::nullopt, kLaunch, kNow,
                                             262'144)),
              CodexDiscoveryReason::FileIntegrityChanged);
  }
  if (::geteuid() == 0) {
    // Root ignores permission bits: another owner is what makes the file not private.
    CodexHome codex;
    ASSERT_EQ(::chown(codex.rollout().c_str(), 4242, 4242), 0);
    EXPECT_EQ(refusal(codex.open()), CodexDiscoveryReason::UnsafePath);
    CodexHome foreign_folder;
    ASSERT_EQ(::chown(foreign_folder.day().c_str(), 4242, 4242), 0);
    EXPECT_EQ(refusal(foreign_folder.open()), CodexDiscoveryReason::UnsafePath);
  }
  EXPECT_EQ(refusal(open_rollout_candidate({"/tmp/not-a-rollout.jsonl", {}}, std::nullopt, kLaunch,
                                           kNow, 262'144)),
            CodexDiscoveryReason::UnsafePath);
}

}  // namespace
}  // namespace plax::attention
