#include "ops/project_ops/rename_project_op.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "db/project_rows.hpp"
#include "ops/project_ops/project_yml_state.hpp"
#include "project_config/project_yml_hash.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

struct Label {
  std::string label;
  std::string path;
  int64_t project_id;
};

class RecordingRuntime : public ProjectRenameRuntime {
 public:
  explicit RecordingRuntime(ProcessDatabase& database) : database_(database) {}
  ProcessDatabase& process_database() override { return database_; }
  PoisonMutex<std::monostate>& project_config_lock() override { return config_lock_; }
  void register_project_label(const std::string& label, const std::string& path,
                              int64_t project_id) override {
    labels.push_back({label, path, project_id});
  }
  void emit_project_updated(int64_t project_id) override { updated.push_back(project_id); }

  std::vector<Label> labels;
  std::vector<int64_t> updated;

 private:
  ProcessDatabase& database_;
  PoisonMutex<std::monostate> config_lock_;
};

class RenameProjectTest : public ::testing::Test {
 protected:
  RenameProjectTest() : folder(dir.path() / "app") {
    std::filesystem::create_directories(folder);
    db.exec(fmt::format("INSERT INTO projects (id, name, path) VALUES (1, 'app', '{}');",
                        folder.string()));
  }

  void write_yml(const std::string& text) {
    std::ofstream(folder / "plax.yml", std::ios::binary) << text;
  }
  std::string read_yml() {
    std::ifstream in(folder / "plax.yml", std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void record_baseline(const std::string& text) {
    db.exec(fmt::format("UPDATE projects SET yml_hash = '{}' WHERE id = 1;", sha256_hex(text)));
  }
  ProjectYmlState state() { return load_project_yml_state(db.handle(), 1).value().value(); }
  std::optional<std::string> display_name() {
    return get_project(db.handle(), 1).value().value().display_name;
  }
  std::expected<void, ProjectOperationError> rename(std::optional<std::string> name) {
    return rename_project_op(runtime, {1, std::move(name)});
  }

  test::TempDir dir;
  test::TestDatabase db;
  std::filesystem::path folder;
  RecordingRuntime runtime{db.handle()};
};

constexpr std::string_view kSynced =
    "# header comment\n"
    "name: app   \n"
    "icon: rocket\n"
    "processes:\n"
    "  # the dev server\n"
    "  web:\n"
    "    command: npm start\n";

TEST_F(RenameProjectTest, NoFileAndNoBaselineRenamesTheRowOnly) {
  ASSERT_TRUE(rename("Shop").has_value());
  EXPECT_EQ(display_name(), "Shop");
  EXPECT_FALSE(std::filesystem::exists(folder / "plax.yml"));
  EXPECT_EQ(runtime.updated, std::vector<int64_t>{1});
  ASSERT_EQ(runtime.labels.size(), 1u);
  EXPECT_EQ(runtime.labels[0].label, "Shop");
  EXPECT_EQ(runtime.labels[0].path, folder.string());

  ASSERT_TRUE(rename(std::nullopt).has_value());
  EXPECT_EQ(display_name(), std::nullopt);
  EXPECT_EQ(runtime.labels.back().label, "app");
}

TEST_F(RenameProjectTest, SyncedFileChangesOnlyItsNameLineAndStoresTheNewHash) {
  write_yml(std::string(kSynced));
  record_baseline(std::string(kSynced));
  ASSERT_TRUE(rename("Shop: \"front\" #1").has_value());

  const std::string written = read_yml();
  std::string expected(kSynced);
  expected.replace(expected.find("name: app   "), 12, "name: \"Shop: \\\"front\\\" #1\"");
  EXPECT_EQ(written, expected);
  EXPECT_EQ(state().yml_hash, sha256_hex(written));
  EXPECT_FALSE(state().yml_needs_sync);
  EXPECT_EQ(display_name(), "Shop: \"front\" #1");
  EXPECT_EQ(project_yml_hash(folder).value(), sha256_hex(written));
}

TEST_F(RenameProjectTest, PendingChangesAreRefusedAndLeaveTheFileAlone) {
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> baseline;
    bool needs_sync;
  };
  const std::vector<Case> cases = {
      {"edited after the last sync", std::string(kSynced) + "  api:\n    command: x\n",
       std::string(kSynced), false},
      {"flagged for sync", std::string(kSynced), std::string(kSynced), true},
      {"no baseline but lists a process", "name: app\nprocesses:\n  web:\n    command: a\n",
       std::nullopt, false},
      {"no baseline but sets an icon", "name: app\nicon: star\n", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_yml(c.file);
    db.exec(fmt::format("UPDATE projects SET yml_hash = {}, yml_needs_sync = {} WHERE id = 1;",
                        c.baseline ? "'" + sha256_hex(*c.baseline) + "'" : "NULL",
                        c.needs_sync ? 1 : 0));
    auto renamed = rename("Shop");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().display(), "plax.yml has pending changes; sync it before renaming");
    EXPECT_EQ(read_yml(), c.file);
    EXPECT_EQ(display_name(), std::nullopt);
  }
  EXPECT_TRUE(runtime.updated.empty());
}

TEST_F(RenameProjectTest, UnrecordedFileWithOnlyANameIsRewritten) {
  write_yml("name: app\n");
  ASSERT_TRUE(rename("Shop").has_value());
  EXPECT_EQ(read_yml(), "name: \"Shop\"\n");
  EXPECT_EQ(state().yml_hash, sha256_hex("name: \"Shop\"\n"));
}

TEST_F(RenameProjectTest, RecordedStateWithoutAFile) {
  record_baseline("name: app\n");
  auto in_folder = rename("Shop");
  ASSERT_FALSE(in_folder.has_value());
  EXPECT_EQ(in_folder.error().display(), "plax.yml has pending changes; sync it before renaming");

  std::filesystem::remove_all(folder);
  auto gone = rename("Shop");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(
      gone.error().display(),
      fmt::format("Project folder unavailable: {}; reconnect it and sync again", folder.string()));
}

TEST_F(RenameProjectTest, LinkedCheckoutKeepsItsFile) {
  const auto checkout = dir.path() / "checkout";
  std::filesystem::create_directories(checkout);
  std::ofstream(checkout / "plax.yml") << "name: app\nprocesses:\n  web:\n    command: a\n";
  db.exec(
      fmt::format("INSERT INTO projects (id, name, path, primary_project_id, checkout_kind) "
                  "VALUES (2, 'app-b', '{}', 1, 'worktree');",
                  checkout.string()));
  ASSERT_TRUE(rename_project_op(runtime, {2, "Branch B"}).has_value());
  EXPECT_EQ(get_project(db.handle(), 2).value()->display_name, "Branch B");
  std::ifstream in(checkout / "plax.yml");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "name: app\nprocesses:\n  web:\n    command: a\n");
}

TEST_F(RenameProjectTest, MissingProjectIsReported) {
  auto renamed = rename_project_op(runtime, {99, "x"});
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().display(), "Project with ID 99 not found");
}

// A trigger stands in for a concurrent change of the row: the baseline update is skipped (no
// row matches) or fails; either way the file gets its earlier bytes back.
TEST_F(RenameProjectTest, RefusedBaselineRestoresTheEarlierFile) {
  struct Case {
    const char* action;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"RAISE(IGNORE)",
       "Project or plax.yml sync state changed during rename; retry after syncing"},
      {"RAISE(ABORT, 'row is busy')", "Database error: row is busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    write_yml(std::string(kSynced));
    record_baseline(std::string(kSynced));
    db.exec(
        fmt::format("CREATE TRIGGER refuse_rename BEFORE UPDATE OF display_name ON projects "
                    "BEGIN SELECT {}; END;",
                    c.action));
    auto renamed = rename("Shop");
    db.exec("DROP TRIGGER refuse_rename;");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().display().substr(0, c.error.size()), c.error);
    EXPECT_EQ(read_yml(), kSynced);
    EXPECT_EQ(state().yml_hash, sha256_hex(kSynced));
    EXPECT_TRUE(runtime.updated.empty());
  }
}

TEST_F(RenameProjectTest, ConditionalUpdateMatchesOnlyTheRowAsRead) {
  record_baseline("name: app\n");
  const ProjectNameBaseline read{1, std::nullopt, state()};
  db.exec("UPDATE projects SET yml_needs_sync = 1 WHERE id = 1;");
  EXPECT_FALSE(update_project_name_and_baseline(db.handle(), read, "Shop", "abc").value());
  db.exec("UPDATE projects SET yml_needs_sync = 0 WHERE id = 1;");
  EXPECT_TRUE(update_project_name_and_baseline(db.handle(), read, "Shop", "abc").value());
  EXPECT_EQ(state().yml_hash, "abc");
  EXPECT_EQ(display_name(), "Shop");
}

TEST_F(RenameProjectTest, PoisonedLocksAreReported) {
  {
    auto guard = runtime.project_config_lock().lock().value();
    guard.poison();
  }
  auto renamed = rename("Shop");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().display(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace plax
