#include "db/project_rows.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "support/test_database.hpp"

namespace plax {
namespace {

using test::TestDatabase;

class ProjectRowsTest : public ::testing::Test {
 protected:
  // Inserts a project row directly, in the default workspace unless told otherwise.
  int64_t add(std::string_view name, std::string_view path, std::string_view extra_columns = "",
              std::string_view extra_values = "") {
    db.exec(fmt::format("INSERT INTO projects (name, path{}) VALUES ('{}', '{}'{})", extra_columns,
                        name, path, extra_values));
    return db.scalar("SELECT MAX(id) FROM projects");
  }

  StoredProject project(int64_t id) {
    auto found = get_project(db.handle(), id);
    EXPECT_TRUE(found.has_value()) << found.error().display();
    EXPECT_TRUE(found->has_value());
    return found->value_or(StoredProject{});
  }

  std::optional<StoredProject> by_path(std::string_view path) {
    auto found = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
      return query_project_by_path(connection, path);
    });
    EXPECT_TRUE(found.has_value()) << found.error().display();
    return found.value_or(std::nullopt);
  }

  TestDatabase db;
};

TEST_F(ProjectRowsTest, LinkedCheckoutShowsPrimarySwatchUnlessOverridden) {
  const int64_t primary = add("main", "C:\\repo",
                              ", icon_color, icon_initials, icon_color_override_enabled,"
                              " icon_color_override, icon_initials_override_enabled",
                              ", 'blue', 'RP', 1, 'red', 1");
  const auto linked = [&](std::string_view name, std::string_view columns,
                          std::string_view values) {
    return add(
        name, fmt::format("C:\\{}", name),
        fmt::format(", primary_project_id, checkout_kind, icon_color, icon_initials{}", columns),
        fmt::format(", {}, 'worktree', 'green', 'OW'{}", primary, values));
  };
  const int64_t plain = linked("plain", "", "");
  const int64_t color_override_null =
      linked("color-null", ", icon_color_override_enabled, icon_color_override", ", 1, NULL");
  const int64_t color_override =
      linked("color-set", ", icon_color_override_enabled, icon_color_override", ", 1, 'pink'");
  const int64_t initials_override_null = linked(
      "initials-null", ", icon_initials_override_enabled, icon_initials_override", ", 1, NULL");
  const int64_t flag_two =
      linked("flag-two", ", icon_color_override_enabled, icon_color_override", ", 2, 'pink'");
  db.exec("PRAGMA foreign_keys = OFF");
  const int64_t orphan =
      add("orphan", "C:\\orphan", ", primary_project_id, icon_color, icon_initials",
          ", 9999, 'cyan', 'OR'");
  db.exec("PRAGMA foreign_keys = ON");

  struct Case {
    int64_t id;
    std::string color;
    std::optional<std::string> initials;
  };
  const Case cases[] = {
      {primary, "blue", "RP"},               // a primary ignores its override columns
      {plain, "blue", "RP"},                 // inherits both
      {color_override_null, "green", "RP"},  // override enabled without a value: its own colour
      {color_override, "pink", "RP"},
      {initials_override_null, "blue", std::nullopt},  // no fallback for initials
      {flag_two, "blue", "RP"},                        // only 1 enables an override
      {orphan, "cyan", "OR"},                          // missing primary: its own swatch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    StoredProject p = project(c.id);
    EXPECT_EQ(p.icon_color, c.color);
    EXPECT_EQ(p.icon_initials, c.initials);
  }
  EXPECT_TRUE(project(flag_two).icon_color_override_enabled);
  EXPECT_EQ(project(plain).primary_project_id, primary);
  EXPECT_EQ(project(plain).checkout_kind, "worktree");
}

TEST_F(ProjectRowsTest, RecordCarriesColumnDefaults) {
  const int64_t id = add("demo", "/srv/demo");
  StoredProject p = project(id);
  EXPECT_EQ(p.name, "demo");
  EXPECT_EQ(p.path, "/srv/demo");
  EXPECT_EQ(p.workspace_id, db.scalar("SELECT id FROM workspaces ORDER BY position, id LIMIT 1"));
  EXPECT_FALSE(p.auto_start);
  EXPECT_TRUE(p.notifications_enabled);
  EXPECT_TRUE(p.app_notifications_enabled);
  EXPECT_EQ(p.notification_level, NotificationLevel::All);
  EXPECT_EQ(p.icon_color, "slate");
  EXPECT_EQ(p.checkout_kind, "primary");
  EXPECT_EQ(p.execution_profile_source, "inherit");
  EXPECT_FALSE(p.display_name.has_value());
  EXPECT_FALSE(p.created_at.empty());

  const nlohmann::json wire = p;
  EXPECT_EQ(wire.at("workspaceId"), p.workspace_id);
  EXPECT_EQ(wire.at("notificationLevel"), "all");
  EXPECT_TRUE(wire.at("displayName").is_null());
  EXPECT_EQ(wire.at("executionProfileSource"), "inherit");
  EXPECT_EQ(wire.size(), 24u);
}

TEST_F(ProjectRowsTest, ListsOrderByWorkspaceThenPositionThenNameWithoutCase) {
  db.exec(
      "INSERT INTO workspaces (uuid, name, position) VALUES "
      "('00000000-0000-4000-8000-000000000001', 'First', -5)");
  const int64_t first_workspace = db.scalar("SELECT id FROM workspaces WHERE name = 'First'");
  const int64_t beta_upper = add("Beta", "/b1", ", position", ", 0");
  const int64_t alpha = add("alpha", "/a", ", position", ", 0");
  const int64_t beta_lower = add("beta", "/b2", ", position", ", 0");
  const int64_t early =
      add("zzz", "/z", ", position, workspace_id", fmt::format(", 99000, {}", first_workspace));

  auto all = query_projects(db.handle(), std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error().display();
  std::vector<int64_t> ids;
  for (const auto& p : *all) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{early, alpha, beta_upper, beta_lower}));

  auto first = query_projects(db.handle(), first_workspace);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().id, early);
}

TEST_F(ProjectRowsTest, FolderLookupStripsVerbatimPrefixAndPrefersStoredPath) {
  const int64_t drive = add("drive", "C:\\work\\app");
  const int64_t unc = add("unc", "\\\\server\\share\\app");
  const int64_t by_canonical = add("canonical", "D:\\link", ", canonical_path", ", 'E:\\real'");
  const int64_t stored_path = add("path", "E:\\real");

  struct Case {
    std::string query;
    std::optional<int64_t> expected;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\work\\app", drive},
      {"C:\\work\\app", drive},
      {"\\\\?\\UNC\\server\\share\\app", unc},
      {"E:\\real", stored_path},  // the stored path wins over another project's canonical path
      {"c:\\work\\app", std::nullopt},  // letter case is compared exactly
      {"C:/work/app", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto found = by_path(c.query);
    EXPECT_EQ(found.has_value(), c.expected.has_value());
    if (found && c.expected) {
      EXPECT_EQ(found->id, *c.expected);
    }
  }
  db.exec(fmt::format("DELETE FROM projects WHERE id = {}", stored_path));
  auto canonical = by_path("\\\\?\\E:\\real");
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(canonical->id, by_canonical);
}

TEST_F(ProjectRowsTest, SingleColumnReadsAndWrites) {
  const int64_t id =
      add("demo", "/srv/demo", ", notification_level, yml_needs_sync", ", 'important', 1");

  auto level = get_project_notification_level(db.handle(), id);
  ASSERT_TRUE(level.has_value());
  EXPECT_EQ(*level, NotificationLevel::Important);

  auto hash = get_project_yml_hash(db.handle(), id);
  ASSERT_TRUE(hash.has_value());
  EXPECT_FALSE(hash->has_value());
  ASSERT_TRUE(set_project_yml_hash(db.handle(), id, "abc123").has_value());
  EXPECT_EQ(get_project_yml_hash(db.handle(), id).value(), "abc123");
  // Storing a hash means the file is in sync.
  EXPECT_FALSE(get_project_yml_needs_sync(db.handle(), id).value());

  ASSERT_TRUE(set_project_yml_needs_sync(db.handle(), id, true).has_value());
  EXPECT_TRUE(get_project_yml_needs_sync(db.handle(), id).value());

  // Setters on an unknown id succeed without effect; reads of one fail or are absent.
  EXPECT_TRUE(set_project_yml_hash(db.handle(), 4242, std::nullopt).has_value());
  EXPECT_TRUE(set_project_yml_needs_sync(db.handle(), 4242, true).has_value());
  EXPECT_FALSE(get_project(db.handle(), 4242).value().has_value());
  EXPECT_FALSE(get_project_yml_hash(db.handle(), 4242).value().has_value());
  auto missing_level = get_project_notification_level(db.handle(), 4242);
  ASSERT_FALSE(missing_level.has_value());
  EXPECT_EQ(missing_level.error().kind(), ProcessDatabaseError::Kind::Database);
  auto missing_sync = get_project_yml_needs_sync(db.handle(), 4242);
  ASSERT_FALSE(missing_sync.has_value());
  EXPECT_EQ(missing_sync.error().kind(), ProcessDatabaseError::Kind::Database);
}

TEST_F(ProjectRowsTest, UnknownNotificationLevelFailsTheWholeList) {
  add("good", "/good");
  const int64_t bad = add("bad", "/bad", ", notification_level", ", 'All'");
  auto list = query_projects(db.handle(), std::nullopt);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().kind(), ProcessDatabaseError::Kind::Database);
  EXPECT_NE(list.error().display().find("Unknown notification level: All"), std::string::npos)
      << list.error().display();
  EXPECT_FALSE(get_project(db.handle(), bad).has_value());
  EXPECT_FALSE(get_project_notification_level(db.handle(), bad).has_value());
}

TEST(ProjectRowsHandleTest, EmptyHandleReportsNotInitialized) {
  ProcessDatabase empty;
  auto read = get_project(empty, 1);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), "Process database not initialized");
}

TEST(NotificationLevelTest, ParsesExactStoredTexts) {
  EXPECT_EQ(parse_notification_level("all", 11).value(), NotificationLevel::All);
  EXPECT_EQ(parse_notification_level("important", 11).value(), NotificationLevel::Important);
  EXPECT_EQ(parse_notification_level("none", 11).value(), NotificationLevel::None);
  for (std::string_view text : {"ALL", " all", "", "loud"}) {
    EXPECT_FALSE(parse_notification_level(text, 12).has_value()) << text;
  }
  EXPECT_EQ(notification_level_text(NotificationLevel::Important), "important");
}

}  // namespace
}  // namespace plax
