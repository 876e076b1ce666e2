#include "db/linked_checkouts.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/project_rows.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using test::TestDatabase;

class LinkedCheckoutsTest : public ::testing::Test {
 protected:
  int64_t add(std::string_view name, std::string_view columns = "", std::string_view values = "") {
    db.exec(fmt::format("INSERT INTO projects (name, path{}) VALUES ('{}', '/p/{}'{})", columns,
                        name, name, values));
    return db.scalar("SELECT MAX(id) FROM projects");
  }

  void link(int64_t from, int64_t to) {
    db.exec(fmt::format(
        "UPDATE projects SET primary_project_id = {}, checkout_kind = 'worktree' WHERE id = {}", to,
        from));
  }

  DbResult<CheckoutFamilyRoot> resolve(int64_t id) {
    return with_process_database(db.handle(), [&](sqlite::Connection& connection) {
      return resolve_primary_project_id(connection, id);
    });
  }

  int64_t position(int64_t id) {
    return db.scalar(fmt::format("SELECT position FROM projects WHERE id = {}", id));
  }

  TestDatabase db;
};

TEST_F(LinkedCheckoutsTest, ResolvesChainsToTheFamilyPrimary) {
  const int64_t a = add("a");
  const int64_t b = add("b");
  const int64_t c = add("c");

  EXPECT_EQ(resolve(a).value(), (CheckoutFamilyRoot{a, "primary", false, a}));
  link(a, b);
  EXPECT_EQ(resolve(a).value(), (CheckoutFamilyRoot{a, "worktree", true, b}));
  link(b, c);
  EXPECT_EQ(resolve(a).value().primary_project_id, c);
}

TEST_F(LinkedCheckoutsTest, CyclesAreRefusedNamingTheRowAskedAbout) {
  const int64_t a = add("a");
  const int64_t b = add("b");
  const int64_t self = add("self");
  link(self, self);
  link(a, b);
  link(b, a);

  auto self_result = resolve(self);
  ASSERT_FALSE(self_result.has_value());
  EXPECT_EQ(
      self_result.error().display(),
      fmt::format("Validation error: Linked checkout project {} cannot point at itself", self));
  auto from_a = resolve(a);
  ASSERT_FALSE(from_a.has_value());
  EXPECT_EQ(from_a.error().display(),
            fmt::format("Validation error: Linked checkout cycle detected for project {}", a));
  auto from_b = resolve(b);
  ASSERT_FALSE(from_b.has_value());
  EXPECT_EQ(from_b.error().display(),
            fmt::format("Validation error: Linked checkout cycle detected for project {}", b));
}

TEST_F(LinkedCheckoutsTest, MissingRowsAreNotFound) {
  auto missing = resolve(777);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "Not found: Project with ID 777 not found");

  const int64_t a = add("a");
  db.exec("PRAGMA foreign_keys = OFF");
  link(a, 555);
  db.exec("PRAGMA foreign_keys = ON");
  auto dangling = resolve(a);
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().display(), "Not found: Project with ID 555 not found");
}

TEST_F(LinkedCheckoutsTest, DeletionGuardCountsCheckouts) {
  const int64_t primary = add("primary");
  link(add("one"), primary);
  link(add("two"), primary);
  auto guarded = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return ensure_no_linked_checkouts(connection, primary);
  });
  ASSERT_FALSE(guarded.has_value());
  EXPECT_EQ(
      guarded.error().detail(),
      fmt::format("Cannot delete project {} while 2 linked checkout(s) reference it", primary));
}

TEST_F(LinkedCheckoutsTest, NewCheckoutEntersAtTopAfterShiftingTheWorkspace) {
  const int64_t primary = add("primary", ", position", ", 0");
  const int64_t other = add("other", ", position", ", 1000");

  auto id = upsert_linked_checkout_project(db.handle(), "wt", "\\\\?\\C:\\wt", "worktree", primary);
  ASSERT_TRUE(id.has_value()) << id.error().display();
  EXPECT_EQ(position(primary), 1000);
  EXPECT_EQ(position(other), 2000);
  EXPECT_EQ(position(*id), 0);

  StoredProject row = get_project(db.handle(), *id).value().value();
  EXPECT_EQ(row.path, "C:\\wt");
  EXPECT_EQ(db.text(fmt::format("SELECT canonical_path FROM projects WHERE id = {}", *id)),
            "C:\\wt");
  EXPECT_EQ(row.primary_project_id, primary);
  EXPECT_EQ(row.checkout_kind, "worktree");
  EXPECT_EQ(row.execution_profile_id, std::nullopt);
  EXPECT_EQ(row.execution_profile_source, "inherit");

  // Linking to a checkout links to that checkout's primary; a WSL folder runs in its distribution.
  auto wsl = upsert_linked_checkout_project(db.handle(), "wsl", "\\\\wsl.localhost\\Ubuntu\\src",
                                            "worktree", *id);
  ASSERT_TRUE(wsl.has_value()) << wsl.error().display();
  StoredProject wsl_row = get_project(db.handle(), *wsl).value().value();
  EXPECT_EQ(wsl_row.primary_project_id, primary);
  EXPECT_EQ(wsl_row.execution_profile_id, "wsl:Ubuntu");
  EXPECT_EQ(wsl_row.execution_profile_source, "auto");
}

TEST_F(LinkedCheckoutsTest, RegisteringAnExistingCheckoutRelinksInPlace) {
  db.exec(
      "INSERT INTO workspaces (uuid, name, position) VALUES "
      "('00000000-0000-4000-8000-000000000002', 'Two', 1000)");
  const int64_t second_workspace = db.scalar("SELECT id FROM workspaces WHERE name = 'Two'");
  const int64_t first_primary = add("first");
  const int64_t second_primary =
      add("second", ", workspace_id, position", fmt::format(", {}, 0", second_workspace));
  const int64_t checkout =
      upsert_linked_checkout_project(db.handle(), "wt", "/wt", "worktree", first_primary).value();
  const int64_t before = position(checkout);
  const int64_t second_before = position(second_primary);

  auto relinked =
      upsert_linked_checkout_project(db.handle(), "renamed", "/wt", "clone", second_primary);
  ASSERT_TRUE(relinked.has_value()) << relinked.error().display();
  EXPECT_EQ(*relinked, checkout);
  StoredProject row = get_project(db.handle(), checkout).value().value();
  EXPECT_EQ(row.name, "renamed");
  EXPECT_EQ(row.checkout_kind, "clone");
  EXPECT_EQ(row.primary_project_id, second_primary);
  EXPECT_EQ(row.workspace_id, second_workspace);
  EXPECT_EQ(position(checkout), before);
  EXPECT_EQ(position(second_primary), second_before);
}

TEST_F(LinkedCheckoutsTest, PrimaryFolderCannotBecomeACheckoutAndNothingMoves) {
  const int64_t primary = add("primary", ", position", ", 0");
  const int64_t other = add("other", ", position", ", 1000");
  auto refused = upsert_linked_checkout_project(db.handle(), "x", "/p/other", "worktree", primary);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Validation error: Project path already exists as a primary checkout: /p/other");
  EXPECT_EQ(position(primary), 0);
  EXPECT_EQ(position(other), 1000);
}

TEST_F(LinkedCheckoutsTest, FailedInsertLeavesNoPositionShift) {
  const int64_t primary = add("primary", ", position", ", 0");
  // An insert that the schema rejects after the shift ran: the shift must not survive.
  db.exec(
      "CREATE TRIGGER refuse_bad_kind BEFORE INSERT ON projects WHEN NEW.checkout_kind = 'bad'"
      " BEGIN SELECT RAISE(ABORT, 'bad kind'); END");
  auto failed = upsert_linked_checkout_project(db.handle(), "x", "/x", "bad", primary);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ProcessDatabaseError::Kind::Database);
  EXPECT_EQ(position(primary), 0);
  EXPECT_TRUE(get_project(db.handle(), primary).has_value());  // the handle is still usable
}

TEST_F(LinkedCheckoutsTest, IconChangesUseOverridesOnCheckouts) {
  const int64_t primary = add("primary");
  const int64_t checkout =
      upsert_linked_checkout_project(db.handle(), "wt", "/wt", "worktree", primary).value();

  ASSERT_TRUE(update_project_icon(db.handle(), primary, "blue", std::nullopt).has_value());
  EXPECT_EQ(db.text(fmt::format("SELECT icon_color FROM projects WHERE id = {}", primary)), "blue");
  EXPECT_EQ(
      db.scalar(fmt::format("SELECT icon_initials IS NULL FROM projects WHERE id = {}", primary)),
      1);

  ASSERT_TRUE(update_project_icon(db.handle(), checkout, "red", std::string("WT")).has_value());
  ASSERT_TRUE(update_project_icon(db.handle(), checkout, "green", std::nullopt).has_value());
  StoredProject row = get_project(db.handle(), checkout).value().value();
  EXPECT_EQ(row.icon_color, "green");
  EXPECT_EQ(row.icon_initials, "WT");  // kept from the earlier call
  EXPECT_EQ(db.text(fmt::format("SELECT icon_color FROM projects WHERE id = {}", checkout)),
            "slate");

  auto cleared = with_process_database(db.handle(), [&](sqlite::Connection& connection) {
    return update_project_icon_initials(connection, checkout, std::nullopt);
  });
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(get_project(db.handle(), checkout).value()->icon_initials, std::nullopt);

  auto missing = update_project_icon(db.handle(), 999, "red", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ProcessDatabaseError::Kind::NotFound);
}

}  // namespace
}  // namespace plax
