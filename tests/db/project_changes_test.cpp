#include "db/project_changes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/workspace_rows.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using test::TestDatabase;

class ProjectChangesTest : public ::testing::Test {
 protected:
  DbResult<int64_t> insert(std::string_view name, std::string_view path,
                           std::optional<std::string> canonical = std::nullopt,
                           std::optional<int64_t> workspace = std::nullopt) {
    return with_process_database(db.handle(), [&](sqlite::Connection& connection) {
      return insert_project(connection, name, path, canonical, workspace);
    });
  }

  int64_t position(int64_t id) {
    return db.scalar(fmt::format("SELECT position FROM projects WHERE id = {}", id));
  }
  std::string column(std::string_view name, int64_t id) {
    return db.text(
        fmt::format("SELECT COALESCE({}, '<null>') FROM projects WHERE id = {}", name, id));
  }

  TestDatabase db;
};

TEST_F(ProjectChangesTest, NewPrimaryProjectsAreAppendedAfterThePrimariesOfTheirWorkspace) {
  const int64_t first = insert("first", "/first").value();
  EXPECT_EQ(position(first), 0);
  const int64_t second = insert("second", "/second").value();
  EXPECT_EQ(position(second), 1000);

  db.exec(fmt::format("UPDATE projects SET position = 5000 WHERE id = {}", second));
  db.exec(
      fmt::format("INSERT INTO projects (name, path, position, primary_project_id, checkout_kind)"
                  " VALUES ('wt', '/wt', 9000, {}, 'worktree')",
                  first));
  // The linked checkout at 9000 does not count.
  EXPECT_EQ(position(insert("third", "/third").value()), 6000);
}

TEST_F(ProjectChangesTest, InsertNormalisesFoldersAndChoosesTheExecutionProfile) {
  const int64_t unc =
      insert("unc", "\\\\?\\UNC\\server\\share\\app", std::string("\\\\?\\C:\\real")).value();
  EXPECT_EQ(column("path", unc), "\\\\server\\share\\app");
  EXPECT_EQ(column("canonical_path", unc), "C:\\real");
  EXPECT_EQ(column("execution_profile_id", unc), "<null>");
  EXPECT_EQ(column("execution_profile_source", unc), "inherit");

  const int64_t wsl = insert("wsl", "\\\\wsl$\\Ubuntu\\home\\me\\app").value();
  EXPECT_EQ(column("execution_profile_id", wsl), "wsl:Ubuntu");
  EXPECT_EQ(column("execution_profile_source", wsl), "auto");
  EXPECT_EQ(column("checkout_kind", wsl), "primary");

  auto missing_workspace = insert("x", "/x", std::nullopt, 4242);
  ASSERT_FALSE(missing_workspace.has_value());
  EXPECT_EQ(missing_workspace.error().display(), "Not found: Workspace with ID 4242 not found");

  auto duplicate = insert("again", "\\\\server\\share\\app");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().kind(), ProcessDatabaseError::Kind::Database);
}

TEST_F(ProjectChangesTest, InsertWithoutAnyWorkspaceCreatesTheDefault) {
  db.exec("DELETE FROM workspaces; DELETE FROM settings WHERE key = 'default_workspace_id'");
  const int64_t id = insert("first", "/first").value();
  EXPECT_EQ(db.text("SELECT name FROM workspaces"), "Default Workspace");
  EXPECT_EQ(db.scalar(fmt::format("SELECT workspace_id FROM projects WHERE id = {}", id)),
            db.scalar("SELECT id FROM workspaces"));
}

TEST_F(ProjectChangesTest, EnsureProjectForPathKeepsTheRowThatHoldsThePath) {
  EXPECT_EQ(ensure_project_for_path(db.handle(), 7, "seven", "/seven").value(), 7);
  EXPECT_EQ(ensure_project_for_path(db.handle(), 7, "seven", "/seven").value(), 7);
  EXPECT_EQ(ensure_project_for_path(db.handle(), 8, "other name", "/seven").value(), 7);
  auto taken = ensure_project_for_path(db.handle(), 7, "elsewhere", "/elsewhere");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind(), ProcessDatabaseError::Kind::Database);
}

TEST_F(ProjectChangesTest, PathChangeRefusesAnotherProjectsFolder) {
  const int64_t three = insert("three", "C:\\three").value();
  const int64_t four = insert("four", "C:\\four").value();
  auto refused =
      change_project_path(db.handle(), three, "\\\\?\\C:\\four", std::nullopt, false, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Validation error: Project path already exists: C:\\four");
  EXPECT_EQ(column("path", three), "C:\\three");
  EXPECT_EQ(column("path", four), "C:\\four");

  auto same =
      change_project_path(db.handle(), three, "C:\\three", std::string("C:\\three"), false, false);
  ASSERT_TRUE(same.has_value()) << same.error().display();
  EXPECT_EQ(same->path, "C:\\three");
}

TEST_F(ProjectChangesTest, PathChangeFollowsTheProfileRules) {
  const int64_t inherit = insert("inherit", "C:\\a").value();
  const int64_t manual = insert("manual", "C:\\b").value();
  db.exec(
      fmt::format("UPDATE projects SET execution_profile_id = 'windows:cmd', "
                  "execution_profile_source = 'manual' WHERE id = {}",
                  manual));
  db.exec(
      fmt::format("INSERT INTO project_environment_roots (project_id, env_key, target_root) VALUES "
                  "({}, 'wsl:X', '/x')",
                  inherit));

  auto moved = change_project_path(db.handle(), inherit, "\\\\wsl.localhost\\Debian\\src",
                                   std::nullopt, true, false);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_EQ(moved->execution_profile_id, "wsl:Debian");
  EXPECT_EQ(moved->execution_profile_source, "auto");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM project_environment_roots"), 0);

  auto kept =
      change_project_path(db.handle(), manual, "\\\\wsl$\\Ubuntu\\src", std::nullopt, false, false);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->execution_profile_id, "windows:cmd");
  EXPECT_EQ(kept->execution_profile_source, "manual");

  auto reset =
      change_project_path(db.handle(), manual, "\\\\wsl$\\Ubuntu\\src", std::nullopt, false, true);
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->execution_profile_id, std::nullopt);
  EXPECT_EQ(reset->execution_profile_source, "inherit");

  auto unknown = change_project_path(db.handle(), 999, "/nowhere", std::nullopt, false, false);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), ProcessDatabaseError::Kind::Database);
}

TEST_F(ProjectChangesTest, FailedCommitOfAPathChangeRollsBackAndKeepsTheHandleUsable) {
  const int64_t id = insert("demo", "C:\\old").value();
  // A deferred reference to the old folder is only checked at COMMIT, which then fails.
  db.exec(
      "CREATE TABLE folder_refs (path TEXT REFERENCES projects(path) DEFERRABLE INITIALLY "
      "DEFERRED);"
      "INSERT INTO folder_refs VALUES ('C:\\old');");

  auto moved = change_project_path(db.handle(), id, "C:\\new", std::nullopt, false, false);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().kind(), ProcessDatabaseError::Kind::Database);
  EXPECT_NE(moved.error().display().find("FOREIGN KEY"), std::string::npos)
      << moved.error().display();

  // Not quarantined: the next operation works and sees the old row.
  EXPECT_EQ(column("path", id), "C:\\old");
  auto again = change_project_path(db.handle(), id, "C:\\old2", std::nullopt, false, false);
  ASSERT_FALSE(again.has_value());
  db.exec("DELETE FROM folder_refs");
  auto works = change_project_path(db.handle(), id, "C:\\new", std::nullopt, false, false);
  ASSERT_TRUE(works.has_value()) << works.error().display();
  EXPECT_EQ(works->path, "C:\\new");
}

TEST_F(ProjectChangesTest, SingleColumnSetters) {
  const int64_t id = insert("demo", "/demo").value();
  ASSERT_TRUE(set_project_canonical_path(db.handle(), id, "\\\\?\\D:\\demo").has_value());
  EXPECT_EQ(column("canonical_path", id), "D:\\demo");
  ASSERT_TRUE(set_project_display_name(db.handle(), id, std::string("Shown")).has_value());
  EXPECT_EQ(column("display_name", id), "Shown");
  ASSERT_TRUE(set_project_display_name(db.handle(), id, std::nullopt).has_value());
  EXPECT_EQ(column("display_name", id), "<null>");
  ASSERT_TRUE(update_project_auto_start(db.handle(), id, true).has_value());
  EXPECT_EQ(db.scalar(fmt::format("SELECT auto_start FROM projects WHERE id = {}", id)), 1);
  EXPECT_TRUE(update_project_auto_start(db.handle(), 999, true).has_value());
}

TEST_F(ProjectChangesTest, MetadataMergeKeepsKeyOrderAndNulls) {
  const int64_t id = insert("demo", "/demo").value();
  ASSERT_TRUE(merge_project_metadata(db.handle(), id, {{"b", 1}, {"a", "x"}}).has_value());
  EXPECT_EQ(column("project_metadata_json", id), R"({"a":"x","b":1})");
  ASSERT_TRUE(merge_project_metadata(db.handle(), id, {{"b", nullptr}, {"c", true}}).has_value());
  EXPECT_EQ(column("project_metadata_json", id), R"({"a":"x","b":null,"c":true})");

  // A key of Unicode blanks (no-break space, ideographic space) is as empty as one of spaces.
  for (const char* blank : {"  ", "\u00A0", "\u3000\t"}) {
    auto blank_key = merge_project_metadata(db.handle(), id, {{blank, 1}});
    ASSERT_FALSE(blank_key.has_value());
    EXPECT_EQ(blank_key.error().display(),
              "Validation error: Project metadata key cannot be empty");
  }
  EXPECT_EQ(column("project_metadata_json", id), R"({"a":"x","b":null,"c":true})");

  EXPECT_TRUE(merge_project_metadata(db.handle(), 999, {}).has_value());
  auto missing = merge_project_metadata(db.handle(), 999, {{"a", 1}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "Not found: Project 999 not found");

  db.exec(fmt::format("UPDATE projects SET project_metadata_json = '[1]' WHERE id = {}", id));
  auto array = merge_project_metadata(db.handle(), id, {{"a", 1}});
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error().detail(), fmt::format("Project {} metadata must be a JSON object", id));
  db.exec(fmt::format("UPDATE projects SET project_metadata_json = '{{oops' WHERE id = {}", id));
  auto broken = merge_project_metadata(db.handle(), id, {{"a", 1}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().detail().starts_with(
      fmt::format("Project {} metadata is invalid JSON: ", id)));
  EXPECT_EQ(column("project_metadata_json", id), "{oops");
}

TEST_F(ProjectChangesTest, PlacementAssignsAndRenumbersInDisplayOrder) {
  db.exec(
      "INSERT INTO workspaces (uuid, name, position) VALUES "
      "('00000000-0000-4000-8000-000000000003', 'Two', 1000)");
  const int64_t target = db.scalar("SELECT id FROM workspaces WHERE name = 'Two'");
  const int64_t eight = insert("eight", "/8").value();
  const int64_t three = insert("three", "/3").value();
  const int64_t five = insert("five", "/5").value();

  auto assigned = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return assign_projects_to_workspace(connection, target, {eight, three, five});
  });
  ASSERT_TRUE(assigned.has_value());
  EXPECT_EQ(position(eight), 0);
  EXPECT_EQ(position(three), 1000);
  EXPECT_EQ(position(five), 2000);
  EXPECT_EQ(db.scalar(fmt::format("SELECT COUNT(*) FROM projects WHERE workspace_id = {}", target)),
            3);

  auto invalid = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return assign_projects_to_workspace(connection, 4242, {eight});
  });
  ASSERT_FALSE(invalid.has_value());
  EXPECT_NE(invalid.error().display().find("invalid project workspace_id"), std::string::npos);

  // b at 0, A at 0, c at 500, d at -1000 renumber to d, A, b, c.
  db.exec(
      fmt::format("UPDATE projects SET name = 'b', position = 0 WHERE id = {0};"
                  "UPDATE projects SET name = 'A', position = 0 WHERE id = {1};"
                  "UPDATE projects SET name = 'c', position = 500 WHERE id = {2};",
                  eight, three, five));
  db.exec(fmt::format(
      "INSERT INTO projects (name, path, position, workspace_id) VALUES ('d', '/d', -1000, {})",
      target));
  const int64_t d = db.scalar("SELECT id FROM projects WHERE name = 'd'");
  auto renumbered = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return renumber_project_positions(connection, target);
  });
  ASSERT_TRUE(renumbered.has_value());
  EXPECT_EQ(position(d), 0);
  EXPECT_EQ(position(three), 1000);
  EXPECT_EQ(position(eight), 2000);
  EXPECT_EQ(position(five), 3000);
}

}  // namespace
}  // namespace plax
