#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_channels/agent_channels_fixture.hpp"
#include "todo_db/actor_lease_release.hpp"
#include "todo_db/actor_registry.hpp"
#include "todo_db/coordination_ids.hpp"
#include "todo_db/lock_leases.hpp"
#include "todo_db/shared_kv.hpp"

namespace plax::agent_channels {
namespace {

using Json = nlohmann::ordered_json;

TEST(CoordinationIdsTest, ActorIdRulesInOrder) {
  struct Case {
    std::string value;
    std::string expected;  // the trimmed id, or the error text
  };
  const std::string id64(64, 'a');
  const Case cases[] = {
      {" \t agent-1 \n", "agent-1"},
      {"\u00a0a.b_c-d\u2003", "a.b_c-d"},
      {"   ", "actor_id cannot be empty"},
      {id64, id64},
      {id64 + "a", "actor_id must be at most 64 characters"},
      {std::string(63, 'a') + "\u00e9", "actor_id must be at most 64 characters"},
      {"Agent", "actor_id must start with a lowercase letter or digit"},
      {"-agent", "actor_id must start with a lowercase letter or digit"},
      {"aGent", "actor_id may only contain lowercase letters, digits, '.', '_' or '-'"},
      {"a:b", "actor_id may only contain lowercase letters, digits, '.', '_' or '-'"},
      {"plax.system", "actor_id 'plax.system' is reserved for Plax system actors"},
      {"plax.system.timer", "actor_id 'plax.system.timer' is reserved for Plax system actors"},
      {"plax.systems", "plax.systems"},
      {"plax.syst", "plax.syst"},
  };
  for (const Case& c : cases) {
    auto id = validate_actor_id("actor_id", c.value);
    EXPECT_EQ(id ? *id : id.error().display(), c.expected) << c.value;
  }
}

TEST(CoordinationIdsTest, KeyRulesAndSyncWords) {
  const std::string key160(160, 'k');
  EXPECT_EQ(*validate_coordination_key("lock_key", " todo:42 "), "todo:42");
  EXPECT_EQ(*validate_coordination_key("key", "a/b.c_d-e:f"), "a/b.c_d-e:f");
  EXPECT_EQ(*validate_coordination_key("key", key160), key160);
  EXPECT_EQ(validate_coordination_key("key", key160 + "k").error().display(),
            "key must be at most 160 characters");
  EXPECT_EQ(validate_coordination_key("lock_key", ":x").error().display(),
            "lock_key must start with a lowercase letter or digit");
  EXPECT_EQ(validate_coordination_key("key", "a b").error().display(),
            "key may only contain lowercase letters, digits, '.', '_', '-', ':' or '/'");
  EXPECT_EQ(*parse_sync_entity_kind("todo_comment"), SyncEntityKind::TodoComment);
  for (const char* word : {"Todo", "todos", " todo"}) {
    EXPECT_EQ(parse_sync_entity_kind(word).error().display(), "unknown project sync entity");
  }
  // 16384 bytes of compact JSON are stored; one more is refused.
  Json metadata = {{"k", std::string(16384 - 8, 'x')}};
  ASSERT_EQ(metadata.dump().size(), 16384u);
  EXPECT_TRUE(serialize_actor_metadata(metadata));
  metadata["k"] = std::string(16384 - 7, 'x');
  EXPECT_EQ(serialize_actor_metadata(metadata).error().display(),
            "metadata must be at most 16384 bytes when serialized");
}

class CoordinationTest : public test::AgentChannelsFixture {
 protected:
  void SetUp() override {
    AgentChannelsFixture::SetUp();
    ASSERT_TRUE(upsert_actor(store(), "alpha", "Alpha", Json::object()));
    ASSERT_TRUE(upsert_actor(store(), " beta ", "Beta", Json{{"role", "review"}}));
  }
  LockAcquireOutcome acquire(const char* actor, const char* key, int64_t seconds,
                             int64_t project = 1) {
    auto outcome = lock_acquire(store(), {actor, project, key, seconds});
    EXPECT_TRUE(outcome) << outcome.error().display();
    return outcome ? *outcome : LockAcquireOutcome{};
  }
  std::string seconds_between(const std::string& from, const std::string& to) {
    return text("SELECT CAST(ROUND((julianday('" + to + "') - julianday('" + from +
                "')) * 86400) AS INTEGER)");
  }
};

TEST_F(CoordinationTest, UpsertActorRegistersAndRefreshes) {
  EXPECT_EQ(text("SELECT metadata FROM agents WHERE id = 'beta'"), R"({"role":"review"})");
  ASSERT_TRUE(upsert_actor(store(), "beta", " Beta Two ", Json::object()));
  EXPECT_EQ(text("SELECT name FROM agents WHERE id = 'beta'"), "Beta Two");
  EXPECT_EQ(upsert_actor(store(), "beta", std::string(121, 'n'), Json::object()).error().display(),
            "name must be at most 120 characters");
  EXPECT_EQ(upsert_actor(store(), "beta", " ", Json::object()).error().display(),
            "name cannot be empty");
  EXPECT_EQ(upsert_actor(store(), "Beta", "B", Json::object()).error().display(),
            "agent_id must start with a lowercase letter or digit");
}

TEST_F(CoordinationTest, LeaseAcquireRenewRefuseAndExpiryAcrossTwoActors) {
  const auto first = acquire("alpha", "release-notes", 60);
  ASSERT_TRUE(first.acquired);
  ASSERT_TRUE(first.lease);
  EXPECT_EQ(first.lease->owner_actor_id, "alpha");
  EXPECT_EQ(seconds_between(first.lease->acquired_at, first.lease->expires_at), "60");

  // Another actor is refused with the holder's lease, unchanged.
  const auto refused = acquire("beta", "release-notes", 600);
  EXPECT_FALSE(refused.acquired);
  EXPECT_EQ(refused.lease, first.lease);

  // The holder renews: same acquired_at, the new duration, which may be shorter.
  const auto renewed = acquire("alpha", "release-notes", 5);
  EXPECT_TRUE(renewed.acquired);
  EXPECT_EQ(renewed.lease->acquired_at, first.lease->acquired_at);
  EXPECT_LT(renewed.lease->expires_at, first.lease->expires_at);

  // The same key in another project is independent.
  EXPECT_TRUE(acquire("beta", "release-notes", 60, 2).acquired);

  // A lease whose expiry has been reached is free to anyone, with a new acquired_at.
  exec(
      "UPDATE lock_leases SET expires_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "acquired_at = '2000-01-01T00:00:00.000Z' WHERE project_id = 1");
  const auto taken = acquire("beta", "release-notes", 60);
  EXPECT_TRUE(taken.acquired);
  EXPECT_EQ(taken.lease->owner_actor_id, "beta");
  EXPECT_NE(taken.lease->acquired_at, "2000-01-01T00:00:00.000Z");
}

TEST_F(CoordinationTest, UnregisteredActorChangesNothingNotEvenTheSweep) {
  exec(
      "INSERT INTO lock_leases (project_id, lock_key, owner_actor_id, expires_at) "
      "VALUES (1, 'stale', 'alpha', '2000-01-01T00:00:00.000Z')");
  auto refused = lock_acquire(store(), {"ghost", 1, "k", 10});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AgentChannelsError::Kind::NotFound);
  EXPECT_EQ(refused.error().display(), "actor_id 'ghost' was not found");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases"), 1);
  auto kv = shared_kv_set(store(), {"k", 1, "ghost", "1", std::nullopt});
  ASSERT_FALSE(kv);
  EXPECT_EQ(kv.error().display(), "actor_id 'ghost' was not found");
}

TEST_F(CoordinationTest, DeletedProjectRefusesLeasesAndValues) {
  exec("INSERT INTO deleted_project_tombstones (project_id) VALUES (3)");
  EXPECT_EQ(lock_acquire(store(), {"alpha", 3, "k", 10}).error().display(),
            "Project has been permanently deleted");
  EXPECT_EQ(shared_kv_set(store(), {"k", 3, "alpha", "1", std::nullopt}).error().display(),
            "Project has been permanently deleted");
}

TEST_F(CoordinationTest, SharedValuesKeepTheirCreatorAndExpireByTtl) {
  auto first = shared_kv_set(store(), {"build", 1, "alpha", R"({"n":1})", std::nullopt});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->entry.created_by_actor_id, "alpha");
  EXPECT_EQ(first->entry.updated_by_actor_id, "alpha");
  EXPECT_EQ(first->entry.created_at, first->entry.updated_at);
  EXPECT_FALSE(first->entry.expires_at);

  auto second = shared_kv_set(store(), {"build", 1, "beta", "2", 30});
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->entry.created_by_actor_id, "alpha");
  EXPECT_EQ(second->entry.created_at, first->entry.created_at);
  EXPECT_EQ(second->entry.updated_by_actor_id, "beta");
  EXPECT_GE(second->entry.updated_at, first->entry.updated_at);
  ASSERT_TRUE(second->entry.expires_at);
  EXPECT_EQ(seconds_between(second->entry.updated_at, *second->entry.expires_at), "30");

  // A set without a time to live makes the entry permanent again.
  auto third = shared_kv_set(store(), {"build", 1, "beta", "3", std::nullopt});
  EXPECT_FALSE(third->entry.expires_at);

  // Reaching the expiry removes the entry at the next sweep; a set afterwards creates it anew.
  ASSERT_TRUE(shared_kv_set(store(), {"build", 1, "beta", "4", 30}));
  exec("UPDATE shared_kv SET expires_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
  auto after = shared_kv_set(store(), {"other", 1, "alpha", "0", std::nullopt});
  ASSERT_TRUE(after);
  auto gone = with_agent_connection(
      store(), [](sqlite::Connection& c) { return shared_kv_get(c, 1, "build"); });
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  auto recreated = shared_kv_set(store(), {"build", 1, "beta", "5", std::nullopt});
  EXPECT_TRUE(recreated->created);
  EXPECT_EQ(recreated->entry.created_by_actor_id, "beta");
}

TEST_F(CoordinationTest, SharedValuesOfEveryJsonKindRoundTrip) {
  for (const char* value : {"null", "false", "0", R"("text")", R"({"b":[1,{"c":null}],"a":2})"}) {
    auto set = shared_kv_set(store(), {"v", 1, "alpha", value, std::nullopt});
    ASSERT_TRUE(set) << set.error().display();
    EXPECT_EQ(set->entry.value.dump(), value);
  }
  exec("UPDATE shared_kv SET value = 'not json'");
  auto broken = with_agent_connection(
      store(), [](sqlite::Connection& c) { return shared_kv_get(c, 1, "v"); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AgentChannelsError::Kind::Sql);
}

TEST_F(CoordinationTest, ReleasingActorsDropsTheirLeasesAndAnnouncesTodoLocks) {
  acquire("alpha", "todo:7", 60, 2);
  acquire("alpha", "todo:3", 60, 2);
  acquire("alpha", "deploy", 60, 1);
  acquire("alpha", "todo:x", 60, 1);
  acquire("beta", "todo:9", 60, 1);
  exec(
      "INSERT INTO lock_leases (project_id, lock_key, owner_actor_id, expires_at) "
      "VALUES (1, 'todo:1', 'alpha', '2000-01-01T00:00:00.000Z')");
  std::vector<TodosChanged> events;
  const std::vector<std::string> actors = {" alpha", "alpha"};
  auto released = release_actor_leases(
      [&](const TodosChanged& change) { events.push_back(change); }, store(), actors);
  ASSERT_TRUE(released) << released.error();
  std::vector<std::string> keys;
  for (const auto& lease : *released)
    keys.push_back(std::to_string(lease.project_id) + lease.lock_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"1deploy", "1todo:x", "2todo:3", "2todo:7"}));
  EXPECT_EQ(events, (std::vector<TodosChanged>{{2, {3, 7}, "lock_changed"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases"), 1);

  const std::vector<std::string> invalid = {"beta", ""};
  EXPECT_EQ(release_actor_leases({}, store(), invalid).error(), "actor_id cannot be empty");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lock_leases"), 1);
}

}  // namespace
}  // namespace plax::agent_channels
