#include "db/keybinding_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_database.hpp"

namespace plax {
namespace {

class KeybindingStore : public testing::Test {
 protected:
  std::vector<std::string> command_ids(const KeybindingSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& entry : snapshot.overrides) ids.push_back(entry.command_id);
    return ids;
  }

  int64_t sequence_of(const std::string& command_id) {
    return db.scalar(fmt::format(
        "SELECT updated_sequence FROM keybinding_override_order WHERE command_id = '{}'",
        command_id));
  }

  test::TestDatabase db;
};

TEST_F(KeybindingStore, FreshStoreIsRevisionZeroAndEmpty) {
  auto snapshot = load_keybinding_state(db.handle());
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  EXPECT_EQ(snapshot->revision, 0u);
  EXPECT_TRUE(snapshot->overrides.empty());
  EXPECT_EQ(keybinding_snapshot_json(*snapshot).dump(), R"({"overrides":[],"revision":0})");
}

TEST_F(KeybindingStore, EveryChangeRaisesTheRevisionAndNamesTheLastSeen) {
  auto first = set_keybinding_override(db.handle(), "focus.sidebar", "Ctrl+ArrowLeft", 0);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->revision, 1u);
  ASSERT_EQ(first->overrides.size(), 1u);
  EXPECT_EQ(first->overrides[0].key_combo, "Ctrl+ArrowLeft");
  EXPECT_FALSE(first->overrides[0].is_disabled);
  EXPECT_EQ(sequence_of("focus.sidebar"), 1);

  ASSERT_TRUE(set_keybinding_override(db.handle(), "focus.sidebar", "Ctrl+B", 1));
  auto third = set_keybinding_override(db.handle(), "focus.sidebar", "Ctrl+K", 2);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->revision, 3u);
  ASSERT_EQ(third->overrides.size(), 1u);
  EXPECT_EQ(third->overrides[0].key_combo, "Ctrl+K");
  EXPECT_EQ(sequence_of("focus.sidebar"), 3);

  // A stale writer is refused and changes nothing.
  db.exec("UPDATE keybinding_state SET revision = 5");
  auto stale = set_keybinding_override(db.handle(), "other", "Alt+X", 4);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display(),
            "Validation error: Keybindings changed in another window (expected revision 4, current "
            "revision 5); reload and try again");
  auto after = load_keybinding_state(db.handle());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->revision, 5u);
  EXPECT_EQ(command_ids(*after), std::vector<std::string>{"focus.sidebar"});
}

TEST_F(KeybindingStore, DisableResetAndOrder) {
  ASSERT_TRUE(set_keybinding_override(db.handle(), "b.cmd", "Ctrl+1", 0));
  ASSERT_TRUE(set_keybinding_override(db.handle(), "a.cmd", "Ctrl+2", 1));
  auto disabled = disable_keybinding(db.handle(), "b.cmd", 2);
  ASSERT_TRUE(disabled);
  // Ordered by the revision of the last change, not by id.
  EXPECT_EQ(command_ids(*disabled), (std::vector<std::string>{"a.cmd", "b.cmd"}));
  EXPECT_TRUE(disabled->overrides[1].is_disabled);
  EXPECT_EQ(disabled->overrides[1].key_combo, "Ctrl+1");

  auto new_disabled = disable_keybinding(db.handle(), "c.cmd", 3);
  ASSERT_TRUE(new_disabled);
  EXPECT_EQ(new_disabled->overrides.back().command_id, "c.cmd");
  EXPECT_EQ(new_disabled->overrides.back().key_combo, "");

  auto reset = reset_keybinding_override(db.handle(), "a.cmd", 4);
  ASSERT_TRUE(reset);
  EXPECT_EQ(command_ids(*reset), (std::vector<std::string>{"b.cmd", "c.cmd"}));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM keybinding_override_order WHERE command_id = 'a.cmd'"),
            0);

  // Resetting what is not there still raises the revision.
  auto nothing = reset_keybinding_override(db.handle(), "a.cmd", 5);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->revision, 6u);
  auto all = reset_all_keybinding_overrides(db.handle(), 6);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->revision, 7u);
  EXPECT_TRUE(all->overrides.empty());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM keybinding_override_order"), 0);

  // Rows without an order row sort by update time, then by id.
  db.exec(
      "INSERT INTO keybinding_overrides (command_id, key_combo, updated_at) VALUES "
      "('z', 'X', '2024-01-01T00:00:00.000Z'), ('y', 'Y', '2024-01-01T00:00:00.000Z'),"
      "('x', 'Z', '2024-01-02T00:00:00.000Z');");
  auto listed = get_keybinding_overrides(db.handle());
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& entry : *listed) ids.push_back(entry.command_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"y", "z", "x"}));
}

}  // namespace
}  // namespace plax
