#include "db/app_rows.hpp"

#include <gtest/gtest.h>

#include "db/server_notification_rows.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

using test::TestDatabase;

TEST(AppRowsTest, LoadsBuiltInRowsByExactIdentifier) {
  TestDatabase db;
  auto vscode = load_editor_app(db.handle(), "vscode");
  ASSERT_TRUE(vscode.has_value()) << vscode.error().display();
  ASSERT_TRUE(vscode->has_value());
  EXPECT_EQ((*vscode)->name, "VS Code");
  EXPECT_EQ((*vscode)->app_identifier, "Visual Studio Code");
  EXPECT_EQ((*vscode)->cli_command, "code");
  EXPECT_TRUE((*vscode)->is_builtin);
  EXPECT_EQ((*vscode)->display_order, 1);
  EXPECT_FALSE((*vscode)->needs_terminal);

  auto neovim = load_editor_app(db.handle(), "neovim").value().value();
  EXPECT_EQ(neovim.app_identifier, std::nullopt);
  EXPECT_EQ(neovim.cli_command, "nvim");
  EXPECT_TRUE(neovim.needs_terminal);

  auto none = load_terminal_app(db.handle(), "none").value().value();
  EXPECT_EQ(none.name, "None");
  EXPECT_EQ(none.app_identifier, std::nullopt);
  EXPECT_EQ(none.cli_command, std::nullopt);

  EXPECT_FALSE(load_editor_app(db.handle(), "VSCode").value().has_value());
  EXPECT_FALSE(load_terminal_app(db.handle(), "missing").value().has_value());
}

TEST(AppRowsTest, NoneCannotBeDeleted) {
  TestDatabase db;
  for (auto remove : {delete_editor_app, delete_terminal_app}) {
    auto refused = remove(db.handle(), "none");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ProcessDatabaseError::Kind::CannotDeleteNone);
    EXPECT_EQ(refused.error().display(), "Cannot delete 'None' option");
  }
  EXPECT_TRUE(load_editor_app(db.handle(), "none").value().has_value());
  EXPECT_TRUE(delete_editor_app(db.handle(), "zed").value());
  EXPECT_FALSE(delete_editor_app(db.handle(), "zed").value());
  EXPECT_FALSE(load_editor_app(db.handle(), "zed").value().has_value());
}

TEST(AppRowsTest, DamagedRowFailsTheRead) {
  TestDatabase db;
  db.exec("UPDATE editors SET display_order = 'first' WHERE identifier = 'zed'");
  auto read = load_editor_app(db.handle(), "zed");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), ProcessDatabaseError::Kind::Database);
}

TEST(ServerNotificationRowsTest, OpenAnnouncementsNewestFirst) {
  TestDatabase db;
  auto load = [&] {
    return with_process_database(db.handle(), [](sqlite::Connection& connection) {
      return load_server_notifications(connection);
    });
  };
  EXPECT_TRUE(load().value().empty());
  db.exec(
      "INSERT INTO server_notifications (id, title, body) VALUES (3, 't3', '<b>3</b>'), (10, "
      "'t10', 'b10'),"
      " (7, 't7', 'b7');"
      "UPDATE server_notifications SET dismissed = 1 WHERE id = 7;");
  auto open = load();
  ASSERT_TRUE(open.has_value()) << open.error().display();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].id, 10);
  EXPECT_EQ((*open)[1].id, 3);
  EXPECT_EQ((*open)[1].body, "<b>3</b>");
  for (const auto& notification : *open) {
    EXPECT_FALSE(notification.dismissed);
    EXPECT_FALSE(notification.received_at.empty());
  }
}

}  // namespace
}  // namespace plax
