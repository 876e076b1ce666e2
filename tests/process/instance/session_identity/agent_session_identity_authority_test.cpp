#include "process/instance/session_identity/agent_session_identity_authority.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace plax {
namespace {

/// The process table's session columns, kept in memory.
class TableStore : public SessionIdentityStore {
 public:
  enum class Persist { Apply, LaunchChanged, Fail };

  bool reachable = true;
  Persist persist = Persist::Apply;
  std::optional<SessionRejectionReason> confirm_refusal;
  std::expected<bool, std::string> reconcile_answer = true;
  std::optional<std::string> stored_session;

  bool available() override { return reachable; }
  std::expected<bool, std::string> persist_session_identity(int64_t, const std::string& session_id,
                                                            const AgentLaunchDescriptor&) override {
    if (persist == Persist::Fail) return std::unexpected("disk I/O error");
    if (persist == Persist::LaunchChanged) return false;
    stored_session = session_id;
    return true;
  }
  std::expected<void, SessionRejectionReason> confirm_session_identity(
      int64_t, const AgentLaunchDescriptor&) override {
    if (confirm_refusal) return std::unexpected(*confirm_refusal);
    return {};
  }
  std::expected<bool, std::string> reconcile_session_identity(
      int64_t, const std::string& session_id) override {
    if (reconcile_answer && *reconcile_answer) stored_session = session_id;
    return reconcile_answer;
  }
  std::expected<void, std::string> persist_resume_on_launch(int64_t, bool) override { return {}; }
};

constexpr uint64_t kEpoch = 3;
const AgentLaunchDescriptor kLaunch = R"({"tool":"claude"})";

SessionObservation sighting(const RequestedSession& requested, std::string id, uint8_t rank,
                            std::optional<std::string> previous = std::nullopt) {
  SessionObservation seen;
  seen.launch_descriptor = kLaunch;
  seen.initial_requested_session = requested;
  seen.requested_session = requested;
  seen.epoch = kEpoch;
  seen.observed_session_id = std::move(id);
  seen.previous_session_id = std::move(previous);
  seen.process_id = 9;
  seen.rank = rank;
  seen.launch_mode = 0;
  return seen;
}

SessionRejection rejected(SessionRejectionReason reason, uint8_t rank) { return {reason, rank}; }

struct Case {
  const char* name;
  RequestedSession requested;
  /// A sighting accepted before the one under test: (id, rank).
  std::optional<std::pair<std::string, uint8_t>> bound_before;
  std::function<void(SessionObservation&, TableStore&)> arrange;
  SessionObservationOutcome expected;
  std::optional<std::string> current_after;
};

TEST(AgentSessionIdentityAuthority, ObservationsAreTakenOrRefusedByRunAndRank) {
  const auto none = RequestedSession::none();
  const auto resumed = RequestedSession::second_form("s0");
  const auto named = RequestedSession::first_form("s0");
  auto as_is = [](SessionObservation&, TableStore&) {};
  using R = SessionRejectionReason;
  const std::vector<Case> cases = {
      {"first sighting is persisted", none, std::nullopt,
       [](SessionObservation& o, TableStore&) { o.observed_session_id = "s1"; },
       SessionPersisted{"s1", std::nullopt, 2}, "s1"},
      {"older run", none, std::nullopt, [](SessionObservation& o, TableStore&) { o.epoch = 2; },
       rejected(R::StaleRun, 2), std::nullopt},
      {"other launch mode", none, std::nullopt,
       [](SessionObservation& o, TableStore&) { o.launch_mode = 1; }, rejected(R::StaleRun, 2),
       std::nullopt},
      {"other launch", none, std::nullopt,
       [](SessionObservation& o, TableStore&) { o.launch_descriptor = "{}"; },
       rejected(R::StaleRun, 2), std::nullopt},
      {"observer started from another request", none, std::nullopt,
       [](SessionObservation& o, TableStore&) {
         o.initial_requested_session = RequestedSession::without_id();
       },
       rejected(R::StaleRun, 2), std::nullopt},
      {"previous id while nothing is bound", none, std::nullopt,
       [](SessionObservation& o, TableStore&) { o.previous_session_id = "s9"; },
       rejected(R::StaleRun, 2), std::nullopt},
      {"table unreachable", none, std::nullopt,
       [](SessionObservation&, TableStore& t) { t.reachable = false; },
       rejected(R::PersistenceUnavailable, 2), std::nullopt},
      {"write fails, nothing bound", none, std::nullopt,
       [](SessionObservation&, TableStore& t) { t.persist = TableStore::Persist::Fail; },
       rejected(R::PersistenceFailed, 2), std::nullopt},
      {"durable launch changed", none, std::nullopt,
       [](SessionObservation&, TableStore& t) { t.persist = TableStore::Persist::LaunchChanged; },
       rejected(R::DurableIdentityChanged, 2), std::nullopt},
      {"same id, equal source", none, std::pair{"s1", 2}, as_is, rejected(R::Duplicate, 2), "s1"},
      {"same id, weaker source", none, std::pair{"s1", 1}, as_is, rejected(R::Duplicate, 2), "s1"},
      {"same id, stronger source", none, std::pair{"s1", 3}, as_is, SessionConfirmed{"s1", 2},
       "s1"},
      {"same id, stronger source, table refuses", none, std::pair{"s1", 3},
       [](SessionObservation&, TableStore& t) { t.confirm_refusal = R::LifecycleFenced; },
       rejected(R::LifecycleFenced, 2), "s1"},
      {"other id, stronger source", none, std::pair{"s1", 3},
       [](SessionObservation& o, TableStore&) { o.observed_session_id = "s2"; },
       SessionPersisted{"s2", "s1", 2}, "s2"},
      {"other id, weaker source", none, std::pair{"s1", 1},
       [](SessionObservation& o, TableStore&) { o.observed_session_id = "s2"; },
       SessionConflict{1, 2}, "s1"},
      {"other id, rank 0 never replaces", none, std::pair{"s1", 3},
       [](SessionObservation& o, TableStore&) {
         o.observed_session_id = "s2";
         o.rank = 0;
       },
       SessionConflict{3, 0}, "s1"},
      {"other id, wrong previous id", none, std::pair{"s1", 3},
       [](SessionObservation& o, TableStore&) {
         o.observed_session_id = "s2";
         o.previous_session_id = "s7";
       },
       rejected(R::StaleRun, 2), "s1"},
      {"other id against a requested id of no source", resumed, std::nullopt,
       [](SessionObservation& o, TableStore&) {
         o.observed_session_id = "s2";
         o.rank = 0;
       },
       rejected(R::ExistingIdentityWithoutSource, 0), "s0"},
      {"resumed id handed on by a rank-1 observer", resumed, std::nullopt,
       [](SessionObservation& o, TableStore&) {
         o.observed_session_id = "s2";
         o.previous_session_id = "s0";
         o.rank = 1;
       },
       SessionPersisted{"s2", "s0", 1}, "s2"},
      {"a first-form id is not vouched for", named, std::nullopt,
       [](SessionObservation& o, TableStore&) {
         o.observed_session_id = "s2";
         o.previous_session_id = "s0";
         o.rank = 1;
       },
       rejected(R::ExistingIdentityWithoutSource, 1), "s0"},
      {"resumed id confirmed by a rank-1 observer", resumed, std::nullopt,
       [](SessionObservation& o, TableStore&) {
         o.observed_session_id = "s0";
         o.previous_session_id = "s0";
         o.rank = 1;
       },
       SessionConfirmed{"s0", 1}, "s0"},
      {"rank-1 observer vouches for a rank-1 binding", none, std::pair{"s1", 1},
       [](SessionObservation& o, TableStore&) {
         o.observed_session_id = "s2";
         o.previous_session_id = "s1";
         o.rank = 1;
       },
       SessionPersisted{"s2", "s1", 1}, "s2"},
  };
  for (const Case& c : cases) {
    AgentSessionIdentityAuthority authority;
    TableStore table;
    ASSERT_TRUE(authority.seed(1, kEpoch, 0, c.requested, kLaunch));
    if (c.bound_before) {
      auto first = authority.apply_observation(
          table, sighting(c.requested, c.bound_before->first, c.bound_before->second));
      ASSERT_TRUE(std::holds_alternative<SessionPersisted>(first.value())) << c.name;
    }
    SessionObservation seen =
        sighting(c.requested, c.bound_before ? c.bound_before->first : "s1", 2);
    c.arrange(seen, table);
    auto outcome = authority.apply_observation(table, seen);
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(*outcome, c.expected) << c.name;
    EXPECT_EQ(authority.current_session_id().value(), c.current_after) << c.name;
  }
}

TEST(AgentSessionIdentityAuthority, APassThroughRejectionIsReturnedUnchanged) {
  AgentSessionIdentityAuthority authority;
  TableStore table;
  const SessionRejection wrong{SessionRejectionReason::WrongProvider, 1};
  EXPECT_EQ(authority.apply_observation(table, wrong).value(), SessionObservationOutcome{wrong});
  EXPECT_EQ(authority.reconcile_persisted(table, wrong, "x", 1).value(), std::nullopt);
  EXPECT_EQ(session_rejection_code(SessionRejectionReason::ExistingIdentityWithoutSource),
            "existing_identity_without_source");
}

TEST(AgentSessionIdentityAuthority, SeedingBindsTheRequestAndNamesTheRunEpoch) {
  AgentSessionIdentityAuthority authority;
  auto fresh = authority.seed(1, 0, 0, RequestedSession::without_id(), std::nullopt);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->epoch, 1u);
  EXPECT_FALSE(fresh->clear_process_statistics);
  EXPECT_EQ(fresh->resume_session.kind, ResumeSession::Kind::WithoutId);
  EXPECT_EQ(authority.current_session_id().value(), std::nullopt);

  auto next = authority.seed(1, 2, 0, RequestedSession::second_form("s0"), kLaunch);
  EXPECT_EQ(next->epoch, 2u);
  EXPECT_TRUE(next->clear_process_statistics);
  EXPECT_EQ(next->resume_session, (ResumeSession{ResumeSession::Kind::Id, "s0"}));
  EXPECT_EQ(authority.current_session_id().value(), "s0");
}

struct ReconcileCase {
  const char* name;
  std::optional<std::string> persisted_id;
  uint8_t persisted_rank;
  std::expected<bool, std::string> table_answer;
  std::optional<SessionObservationOutcome> expected;
};

TEST(AgentSessionIdentityAuthority, ThePersistedIdentityFollowsAStrongerBinding) {
  const std::vector<ReconcileCase> cases = {
      {"same id, weaker persisted rank", "s1", 2, true, SessionConfirmed{"s1", 1}},
      {"same id, equal persisted rank", "s1", 1, true, std::nullopt},
      {"same id, unknown persisted rank", "s1", 255, true, std::nullopt},
      {"nothing persisted", std::nullopt, 255, true, SessionPersisted{"s1", std::nullopt, 1}},
      {"other id from a rank-3 source", "old", 3, true, SessionPersisted{"s1", "old", 1}},
      {"other id from a rank-1 source", "old", 1, true, std::nullopt},
      {"other id of an unknown source", "old", 0, true, std::nullopt},
      {"table already holds it", std::nullopt, 255, false, std::nullopt},
      {"table fails", std::nullopt, 255, std::unexpected("locked"), std::nullopt},
  };
  const auto none = RequestedSession::none();
  for (const ReconcileCase& c : cases) {
    AgentSessionIdentityAuthority authority;
    TableStore table;
    ASSERT_TRUE(authority.seed(1, kEpoch, 0, none, kLaunch));
    ASSERT_TRUE(authority.apply_observation(table, sighting(none, "s1", 1)));
    table.reconcile_answer = c.table_answer;
    auto decision = authority.reconcile_persisted(table, sighting(none, "s1", 1), c.persisted_id,
                                                  c.persisted_rank);
    ASSERT_TRUE(decision) << c.name;
    EXPECT_EQ(*decision, c.expected) << c.name;
  }
  // A sighting that is not of the bound id and rank leads to no decision.
  AgentSessionIdentityAuthority authority;
  TableStore table;
  ASSERT_TRUE(authority.seed(1, kEpoch, 0, none, kLaunch));
  ASSERT_TRUE(authority.apply_observation(table, sighting(none, "s1", 1)));
  EXPECT_EQ(authority.reconcile_persisted(table, sighting(none, "s1", 2), "old", 3).value(),
            std::nullopt);
  EXPECT_EQ(authority.reconcile_persisted(table, sighting(none, "s2", 1), "old", 3).value(),
            std::nullopt);
}

}  // namespace
}  // namespace plax
