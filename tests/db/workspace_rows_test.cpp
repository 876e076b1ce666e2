#include "db/workspace_rows.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "db/linked_checkouts.hpp"
#include "db/workspace_move_set.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using test::TestDatabase;

class WorkspaceRowsTest : public ::testing::Test {
 protected:
  int64_t add_workspace(std::string_view name, int64_t position) {
    db.exec(fmt::format("INSERT INTO workspaces (uuid, name, position) VALUES ('{}', '{}', {})",
                        new_workspace_uuid(), name, position));
    return db.scalar("SELECT MAX(id) FROM workspaces");
  }
  int64_t add_project(std::string_view name, int64_t workspace, int64_t position = 0) {
    db.exec(
        fmt::format("INSERT INTO projects (name, path, workspace_id, position) VALUES ('{0}', "
                    "'/{0}', {1}, {2})",
                    name, workspace, position));
    return db.scalar("SELECT MAX(id) FROM projects");
  }
  void set_default(std::string_view text) {
    db.exec(
        fmt::format("INSERT INTO settings (key, value) VALUES ('default_workspace_id', '{0}')"
                    " ON CONFLICT(key) DO UPDATE SET value = '{0}'",
                    text));
  }
  std::string default_setting() {
    return db.text(
        "SELECT COALESCE((SELECT value FROM settings WHERE key = 'default_workspace_id'), "
        "'<none>')");
  }
  template <typename F>
  auto on_connection(F&& body) {
    return with_process_database(db.handle(), std::forward<F>(body));
  }
  DbResult<int64_t> ensure_default() {
    return on_connection([](sqlite::Connection& c) { return ensure_default_workspace_id(c); });
  }

  TestDatabase db;
};

TEST_F(WorkspaceRowsTest, DefaultWorkspaceSettingIsKeptCanonicalAndValid) {
  const int64_t seeded = db.scalar("SELECT id FROM workspaces ORDER BY position, id LIMIT 1");
  const int64_t twelve = add_workspace("Twelve", 3000);
  const int64_t first = add_workspace("First", -1);

  struct Case {
    std::string stored;
    int64_t expected;
    std::string setting_after;
  };
  const Case cases[] = {
      {std::to_string(twelve), twelve, std::to_string(twelve)},
      {"00" + std::to_string(twelve), twelve, std::to_string(twelve)},
      {"+" + std::to_string(twelve), twelve, std::to_string(twelve)},
      {" " + std::to_string(twelve), first, std::to_string(first)},  // blanks: unparsable
      {"twelve", first, std::to_string(first)},
      {"999", first, std::to_string(first)},  // names no workspace
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    set_default(c.stored);
    EXPECT_EQ(ensure_default().value(), c.expected);
    EXPECT_EQ(default_setting(), c.setting_after);
  }
  (void)seeded;
}

TEST_F(WorkspaceRowsTest, EmptyTableGetsTheInitialWorkspaceOnce) {
  db.exec("DELETE FROM workspaces; DELETE FROM settings WHERE key = 'default_workspace_id'");
  const int64_t created = ensure_default().value();
  auto record =
      on_connection([&](sqlite::Connection& c) { return load_workspace_record(c, created); });
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->name, "Default Workspace");
  EXPECT_EQ(record->icon, "DW");
  EXPECT_EQ(record->color, "slate");
  EXPECT_EQ(record->position, 0);
  EXPECT_EQ(record->project_count, 0);
  EXPECT_TRUE(std::regex_match(
      record->uuid,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(default_setting(), std::to_string(created));
  EXPECT_EQ(ensure_default().value(), created);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM workspaces"), 1);
}

TEST_F(WorkspaceRowsTest, RecordsCountsAndReplacement) {
  const int64_t ws = add_workspace("Busy", 1000);
  add_project("a", ws);
  add_project("b", ws);
  auto record = on_connection([&](sqlite::Connection& c) { return load_workspace_record(c, ws); });
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->project_count, 2);
  auto missing =
      on_connection([&](sqlite::Connection& c) { return load_workspace_record(c, 4242); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "Not found: Workspace with ID 4242 not found");

  EXPECT_EQ(
      on_connection([&](sqlite::Connection& c) { return count_workspace_projects(c, ws); }).value(),
      2);
  EXPECT_TRUE(
      on_connection([&](sqlite::Connection& c) { return workspace_exists(c, ws); }).value());
  EXPECT_EQ(on_connection([&](sqlite::Connection& c) { return count_workspaces(c); }).value(), 2);

  const int64_t seeded = db.scalar("SELECT id FROM workspaces WHERE id != " + std::to_string(ws));
  auto replacement = [&](std::optional<int64_t> preferred, int64_t excluded) {
    auto guard = db.handle().lock();
    return find_replacement_default_workspace(**guard->connection_or_error(), preferred, excluded);
  };
  EXPECT_EQ(replacement(std::nullopt, seeded), ws);
  EXPECT_EQ(replacement(77, seeded), 77);
  db.exec("DELETE FROM projects; DELETE FROM workspaces WHERE id = " + std::to_string(ws));
  EXPECT_EQ(replacement(std::nullopt, seeded), std::nullopt);
}

TEST_F(WorkspaceRowsTest, RenumberingFollowsPositionThenId) {
  db.exec("DELETE FROM workspaces; DELETE FROM settings WHERE key = 'default_workspace_id'");
  db.exec(
      "INSERT INTO workspaces (id, uuid, name, position) VALUES"
      " (9, 'u9', 'nine', 5), (4, 'u4', 'four', 5), (2, 'u2', 'two', 3000)");
  ASSERT_TRUE(on_connection([](sqlite::Connection& c) {
                return renumber_workspace_positions(c);
              }).has_value());
  EXPECT_EQ(db.scalar("SELECT position FROM workspaces WHERE id = 4"), 0);
  EXPECT_EQ(db.scalar("SELECT position FROM workspaces WHERE id = 9"), 1000);
  EXPECT_EQ(db.scalar("SELECT position FROM workspaces WHERE id = 2"), 2000);
}

TEST_F(WorkspaceRowsTest, MoveSetTakesWholeCheckoutFamiliesOnce) {
  const int64_t home = add_workspace("Home", 1000);
  const int64_t away = add_workspace("Away", 2000);
  const int64_t primary = add_project("primary", away, 0);
  const int64_t solo = add_project("solo", home, 500);
  const auto checkout = [&](std::string_view name, int64_t position) {
    const int64_t id = add_project(name, home, position);
    db.exec(fmt::format(
        "UPDATE projects SET primary_project_id = {}, checkout_kind = 'worktree' WHERE id = {}",
        primary, id));
    return id;
  };
  const int64_t wt1 = checkout("wt1", 0);
  const int64_t wt2 = checkout("wt2", 1000);

  auto moves =
      on_connection([&](sqlite::Connection& c) { return collect_workspace_move_set(c, home); });
  ASSERT_TRUE(moves.has_value()) << moves.error().display();
  const std::vector<std::pair<int64_t, int64_t>> expected = {
      {primary, away}, {wt1, home}, {wt2, home}, {solo, home}};
  EXPECT_EQ(*moves, expected);
}

TEST(WorkspaceIconTest, NormalisesIconsAndColours) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"  dev  ", "DE"},
      {"ab", "AB"},
      {"a b", "A "},
      {"\u00e9", "\u00c9"},
      {"\u00df", "SS"},
      {"\u00a0\u3000", std::nullopt},
      {"", std::nullopt},
      {"/icons/Team.PNG?v=2#frag", "/icons/Team.PNG?v=2#frag"},
      {"C:\\icons\\logo.webp", "C:\\icons\\logo.webp"},
      {"file:///x/y.gif", "file:///x/y.gif"},
      {"logo.png", "LO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto normalized = normalize_workspace_icon(c.input);
    ASSERT_TRUE(normalized.has_value());
    EXPECT_EQ(*normalized, c.expected);
  }
  auto home = normalize_workspace_icon("~/icons/a.png");
  ASSERT_FALSE(home.has_value());
  EXPECT_EQ(home.error().display(),
            "Validation error: Workspace image icon path must be absolute, not home-relative (~)");

  EXPECT_EQ(normalize_workspace_color("  BLUE ").value(), "blue");
  EXPECT_EQ(normalize_workspace_color("NONE").value(), "none");
  for (std::string_view bad : {"", "teal"}) {
    auto refused = normalize_workspace_color(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "Validation error: Workspace color must be one of slate, blue, green, red, purple, "
              "cyan, orange, pink, "
              "or none");
  }
  EXPECT_FALSE(is_image_icon_path(".png"));
  EXPECT_FALSE(is_image_icon_path("/a.png.txt"));
}

// Malformed UTF-8 is never read as the character it imitates: an overlong form or an
// encoded surrogate becomes U+FFFD, so it is neither trimmed as white space nor
// upper-cased as a letter, and no surrogate is written back.
TEST(WorkspaceRows, MalformedUtf8InIconsAndColoursReadsAsReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const Case icons[] = {
      // An overlong space (C0 A0) is not white space.
      {"\xC0\xA0", replacement + replacement},
      // An overlong "a" (C1 A1) is not a letter to upper-case.
      {"\xC1\xA1z", replacement + replacement},
      // A surrogate (ED A0 80) encoded in the input is three malformed bytes.
      {"\xED\xA0\x80", replacement + replacement},
      {"x\xED\xB0\x80", "X" + replacement},
      {"/icons/a\xED\xA0\x80.png", "/icons/a" + replacement + replacement + replacement + ".png"},
      // A three-byte overlong space (E0 80 A0) is not trimmed either.
      {"\xE0\x80\xA0", replacement + replacement},
  };
  for (const Case& c : icons) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    auto normalized = normalize_workspace_icon(c.input);
    ASSERT_TRUE(normalized.has_value());
    EXPECT_EQ(*normalized, c.expected);
  }
  for (std::string_view bad : {"blue\xC0\xA0", "\xC0\xA0red", "gre\xC1\xA5n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_FALSE(normalize_workspace_color(bad).has_value());
  }
}

}  // namespace
}  // namespace plax
