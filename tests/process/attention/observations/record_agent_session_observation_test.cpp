#include "process/attention/observations/record_agent_session_observation.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process/attention/observations/agent_launch_descriptor.hpp"
#include "process/attention/observations/process_row_session_store.hpp"
#include "support/test_database.hpp"

namespace plax {
namespace {

constexpr const char* kFirst = "11111111-2222-3333-4444-555555555555";
constexpr const char* kSecond = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

struct RecordingSink final : EventEmitter {
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override {
    events.emplace_back(std::string(event), payload);
    return {};
  }
};

AgentSessionObservation with_handle(AgentSessionObservation observation) {
  observation.provider_handle = "12345";
  return observation;
}

// Process 1 is a running Claude agent of project 7, registered with the manager and launched
// through installation 20; its authority is seeded for that launch.
class RecordObservationTest : public testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO projects (id, name, path) VALUES (7, 'one', '/p/one');"
        "INSERT INTO agent_tools (id, name, command, default_args, tool_type, tool_type_mode) "
        "  VALUES (10, 'Claude Code', 'claude', '', 'claude', 'manual');"
        "INSERT INTO agent_tool_installations (id, agent_tool_id, env_key, command, default_args) "
        "  VALUES (20, 10, 'native', '/usr/bin/claude', '');"
        "INSERT INTO processes (id, project_id, name, command, kind, agent_tool_id, "
        "  agent_tool_installation_id) VALUES (1, 7, 'agent', 'claude', 'agent', 10, 20);");
    database = std::shared_ptr<ProcessDatabase>(&db.handle(), [](ProcessDatabase*) {});
    services.registry = std::make_shared<ProcessRegistry>();
    services.lifecycle = std::make_shared<ProcessLifecycleCoordinator>();
    services.diagnostics = std::make_shared<DiagnosticsSlot>(diagnostics);
    services.events = std::make_shared<RuntimeEventSinkBinding>(sink);
    services.store = std::make_shared<ProcessRowSessionStore>(database);
    launch(ProcessKind::Agent, AgentToolType::Claude, std::nullopt);
  }

  void launch(ProcessKind kind, AgentToolType tool, std::optional<std::string> resumed) {
    ProcessLaunchConfig config;
    config.process_id = 1;
    config.project_id = 7;
    config.kind = kind;
    instance = new_process_instance_handle(config);
    auto identity = with_process_database(db.handle(), [](sqlite::Connection& connection) {
      return read_agent_runtime_identity(connection, 1);
    });
    ASSERT_TRUE(identity && *identity);
    {
      auto state = instance->lock_ignoring_poison();
      state->status = ProcessStatus::Running;
      state->agent_tool_type = tool;
      state->resume_session_id = resumed;
      if (!state->agent) state->agent = std::make_shared<AgentLink>(1);
      context.process_id = 1;
      context.provider = tool;
      context.launch_descriptor = agent_launch_descriptor(**identity);
      context.launch_session =
          resumed ? RequestedSession::second_form(*resumed) : RequestedSession::none();
      context.epoch = 1;
      context.launch_mode = 0;
      context.instance = instance;
      context.authority_token = state->agent->session_identity();
      ASSERT_TRUE(state->agent->session_identity()->seed(1, 1, 0, context.launch_session,
                                                         context.launch_descriptor));
    }
    services.registry->insert(instance);
  }

  AgentSessionObservation observation(std::string id, ObservationSource source) {
    return build_agent_session_observation(context, context.provider, std::move(id), source);
  }

  ObservationOutcome record(AgentSessionObservation seen) {
    return record_agent_session_observation(services, std::move(seen));
  }

  std::string saved_session() {
    return db.text("SELECT coalesce(last_session_id, '<null>') FROM processes WHERE id = 1");
  }

  /// The records sent so far, parsed.
  std::vector<nlohmann::json> records() {
    std::vector<nlohmann::json> out;
    while (auto message = diagnostics.channel->try_receive()) {
      out.push_back(nlohmann::json::parse(std::get<std::string>(*message)));
    }
    return out;
  }

  static ObservationRejected rejected(
      SessionRejectionReason reason, ObservationSource source = ObservationSource::ProviderNative) {
    return observation_rejected(reason, source);
  }

  test::TestDatabase db;
  std::shared_ptr<ProcessDatabase> database;
  DiagnosticsHandle diagnostics = new_diagnostics_handle();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  ObservationServices services;
  ProcessInstanceHandle instance;
  ObservationLaunchContext context;
};

TEST_F(RecordObservationTest, ANewSessionIdIsSavedAnnouncedAndReported) {
  const auto outcome = record(observation(kFirst, ObservationSource::ProviderNative));
  EXPECT_EQ(outcome, ObservationOutcome(ObservationRecorded{kFirst, std::nullopt,
                                                            ObservationSource::ProviderNative}));
  EXPECT_EQ(saved_session(), kFirst);

  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].first, "process-status-changed");
  const auto& payload = sink->events[0].second;
  EXPECT_EQ(payload["processId"], 1);
  EXPECT_EQ(payload["projectId"], 7);
  EXPECT_EQ(payload["crashed"], false);
  EXPECT_EQ(payload["sessionIdChange"]["sessionId"], kFirst);

  const auto sent = records();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["message"], "agent-session-observation");
  EXPECT_EQ(sent[0]["meta"]["source"], "provider_native");
  EXPECT_EQ(sent[0]["meta"]["result"], "observed");
  EXPECT_EQ(sent[0]["meta"]["handleMatch"], true);
  EXPECT_FALSE(sent[0]["meta"].contains("idChanged"));
  EXPECT_EQ(sent[1]["message"], "agent-session-identity-persisted");
  EXPECT_EQ(sent[1]["level"], "debug");
  EXPECT_EQ(sent[1]["meta"]["source"], "coordinator");
  EXPECT_EQ(sent[1]["meta"]["result"], "recorded");
  EXPECT_EQ(sent[1]["meta"]["idChanged"], true);
  EXPECT_FALSE(sent[1]["meta"].contains("handleMatch"));
}

TEST_F(RecordObservationTest, StandingDecidesBetweenDuplicateConfirmationAndConflict) {
  ASSERT_TRUE(std::holds_alternative<ObservationRecorded>(
      record(observation(kFirst, ObservationSource::ProviderNative))));
  // The same id from a weaker source adds nothing; from a stronger one it is confirmed.
  EXPECT_EQ(record(observation(kFirst, ObservationSource::TerminalOutput)),
            ObservationOutcome(
                rejected(SessionRejectionReason::Duplicate, ObservationSource::TerminalOutput)));
  EXPECT_EQ(record(observation(kFirst, ObservationSource::Manual)),
            ObservationOutcome(ObservationConfirmed{kFirst, ObservationSource::Manual}));
  (void)records();
  // Another id from a weaker source conflicts with the manual one and changes nothing.
  EXPECT_EQ(record(observation(kSecond, ObservationSource::StructuredStartup)),
            ObservationOutcome(ObservationRejected{0, ObservationSource::StructuredStartup}));
  EXPECT_EQ(saved_session(), kFirst);
  const auto sent = records();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["message"], "agent-session-identity-conflict");
  EXPECT_EQ(sent[1]["level"], "warn");
  EXPECT_EQ(sent[1]["meta"]["result"], "conflict");
  EXPECT_EQ(sent[1]["meta"]["idChanged"], false);
  EXPECT_EQ(sink->events.size(), 1u);
}

TEST_F(RecordObservationTest, AnObservationOfADroppedInstanceIsStale) {
  auto seen = observation(kFirst, ObservationSource::ProviderNative);
  services.registry->remove(1);
  instance.reset();
  EXPECT_EQ(record(std::move(seen)),
            ObservationOutcome(rejected(SessionRejectionReason::StaleRun)));
  const auto sent = records();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["meta"]["handleMatch"], false);
  EXPECT_EQ(sent[1]["message"], "agent-session-observation-rejected");
  EXPECT_EQ(sent[1]["meta"]["result"], "stale_run");
  EXPECT_EQ(saved_session(), "<null>");
}

TEST_F(RecordObservationTest, AReplacedInstanceOrAClosingProcessRefusesBeforeAdmission) {
  auto seen = observation(kFirst, ObservationSource::ProviderNative);
  ProcessLaunchConfig config;
  config.process_id = 1;
  services.registry->insert(new_process_instance_handle(config));
  EXPECT_EQ(record(seen), ObservationOutcome(rejected(SessionRejectionReason::StaleRun)));

  services.registry->insert(instance);
  services.lifecycle->lock()->closing.insert(1);
  // Malformed id and all: the missing reservation decides first.
  seen.session_id = "not a uuid";
  EXPECT_EQ(record(seen), ObservationOutcome(rejected(SessionRejectionReason::LifecycleFenced)));
  EXPECT_TRUE(services.lifecycle->lock()->delivery_reservations.empty());
  EXPECT_EQ(saved_session(), "<null>");
}

TEST_F(RecordObservationTest, AdmissionChecksRunInOrder) {
  using Reason = SessionRejectionReason;
  // Not an agent wins over a malformed id.
  launch(ProcessKind::UniversalAgent, AgentToolType::Claude, std::nullopt);
  EXPECT_EQ(record(observation("nope", ObservationSource::ProviderNative)),
            ObservationOutcome(rejected(Reason::NotAgent)));

  // A resumed launch refuses start-up output but lets Claude's own record with its handle by.
  launch(ProcessKind::Agent, AgentToolType::Claude, std::string(kFirst));
  EXPECT_EQ(record(observation(kSecond, ObservationSource::StructuredStartup)),
            ObservationOutcome(
                rejected(Reason::IneligibleLaunchMode, ObservationSource::StructuredStartup)));
  EXPECT_EQ(record(observation(kSecond, ObservationSource::ProviderNative)),
            ObservationOutcome(rejected(Reason::IneligibleLaunchMode)));
  EXPECT_EQ(record(with_handle(observation(kSecond, ObservationSource::ProviderNative))),
            ObservationOutcome(ObservationRecorded{kSecond, std::string(kFirst),
                                                   ObservationSource::ProviderNative}));

  launch(ProcessKind::Agent, AgentToolType::Claude, std::nullopt);
  auto other_tool = observation(kFirst, ObservationSource::ProviderNative);
  other_tool.provider = AgentToolType::Codex;
  EXPECT_EQ(record(other_tool), ObservationOutcome(rejected(Reason::WrongProvider)));
  EXPECT_EQ(record(observation(std::string(" ") + kFirst, ObservationSource::ProviderNative)),
            ObservationOutcome(rejected(Reason::InvalidSessionId)));

  // An observation made before a relaunch names the authority of the old run.
  auto before = observation(kFirst, ObservationSource::ProviderNative);
  instance->lock_ignoring_poison()->agent = std::make_shared<AgentLink>(1);
  EXPECT_EQ(record(before), ObservationOutcome(rejected(Reason::StaleRun)));
  EXPECT_EQ(saved_session(), kSecond);
}

TEST_F(RecordObservationTest, OnlyTerminalOutputPassesTheFenceOfAnEndedRun) {
  instance->lock_ignoring_poison()->status = ProcessStatus::Exited;
  EXPECT_EQ(record(observation(kFirst, ObservationSource::StructuredStartup)),
            ObservationOutcome(rejected(SessionRejectionReason::LifecycleFenced,
                                        ObservationSource::StructuredStartup)));
  EXPECT_EQ(record(observation(kFirst, ObservationSource::TerminalOutput)),
            ObservationOutcome(
                ObservationRecorded{kFirst, std::nullopt, ObservationSource::TerminalOutput}));
  // The announcement carries the status the instance holds.
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].second["status"], "exited");
}

TEST_F(RecordObservationTest, AChangedLaunchRowKeepsTheSavedSession) {
  db.exec("UPDATE agent_tool_installations SET command = '/opt/claude' WHERE id = 20");
  EXPECT_EQ(record(observation(kFirst, ObservationSource::ProviderNative)),
            ObservationOutcome(rejected(SessionRejectionReason::DurableIdentityChanged)));
  EXPECT_EQ(saved_session(), "<null>");
  EXPECT_TRUE(sink->events.empty());
}

TEST_F(RecordObservationTest, WithoutTheDatabaseNothingIsSaved) {
  database.reset();
  EXPECT_EQ(record(observation(kFirst, ObservationSource::ProviderNative)),
            ObservationOutcome(rejected(SessionRejectionReason::PersistenceUnavailable)));
  EXPECT_EQ(saved_session(), "<null>");
}

TEST_F(RecordObservationTest, AnEmptyOrBusySlotSendsNothingAndChangesNoOutcome) {
  services.diagnostics = std::make_shared<DiagnosticsSlot>();
  EXPECT_TRUE(std::holds_alternative<ObservationRecorded>(
      record(observation(kFirst, ObservationSource::ProviderNative))));
  services.diagnostics = std::make_shared<DiagnosticsSlot>(diagnostics);
  {
    auto held = services.diagnostics->lock();
    EXPECT_EQ(record(observation(kFirst, ObservationSource::Manual)),
              ObservationOutcome(ObservationConfirmed{kFirst, ObservationSource::Manual}));
  }
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(diagnostics.dropped_count(), 0u);
}

TEST(AgentSessionIdentityRecord, KeysKeepTheirOrderAndAbsentOnesAreLeftOut) {
  AgentSessionIdentityMeta meta;
  meta.process_id = 4;
  meta.provider = AgentToolType::OpenCode;
  meta.source = DiagnosticSource::TerminalOutput;
  meta.result = "observed";
  meta.handle_match = false;
  meta.stage = "scan";
  const auto text = serialize_agent_session_identity(
      "agent-session-observation", DiagnosticLevel::Warn, meta,
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1234)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(R"({"ts":"1234","source":"AgentSessionIdentity","level":"warn",)") +
                       R"("message":"agent-session-observation","meta":{"processId":4,)" +
                       R"("provider":"opencode","source":"terminal_output","result":"observed",)" +
                       R"("handleMatch":false,"stage":"scan","platform":")" +
                       std::string(session_diagnostics_platform()) + R"("}})");
  EXPECT_NE(serialize_agent_session_identity(
                "e", DiagnosticLevel::Debug, meta,
                std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)))
                ->find(R"("ts":"0")"),
            std::string::npos);
}

TEST(AgentSessionIdentityRecord, OversizedRecordsAndClosedChannelsCountAsDropped) {
  const DiagnosticsHandle handle = new_diagnostics_handle();
  AgentSessionIdentityMeta meta;
  meta.result = "observed";
  meta.provider_version = std::string(kMaxAgentSessionIdentityBytes, 'v');
  send_agent_session_diagnostic(handle, "e", DiagnosticLevel::Debug, meta);
  EXPECT_EQ(handle.dropped_count(), 1u);
  EXPECT_FALSE(handle.channel->try_receive());

  meta.provider_version.reset();
  send_agent_session_diagnostic(handle, "e", DiagnosticLevel::Debug, meta);
  EXPECT_TRUE(handle.channel->try_receive());
  handle.channel->close();
  send_agent_session_diagnostic(handle, "e", DiagnosticLevel::Debug, meta);
  EXPECT_EQ(handle.dropped_count(), 2u);

  handle.dropped->store(std::numeric_limits<uint64_t>::max());
  handle.count_drop();
  EXPECT_EQ(handle.dropped_count(), std::numeric_limits<uint64_t>::max());
}

TEST(AgentLaunchDescriptor, RoundTripsAndRefusesOtherTexts) {
  AgentRuntimeIdentity identity{10, std::nullopt, "claude",
                                AgentToolIdentityRow{"claude", "-v", "claude", "auto"},
                                std::nullopt};
  const auto text = agent_launch_descriptor(identity);
  EXPECT_EQ(parse_agent_launch_descriptor(text), identity);
  identity.installation = AgentInstallationIdentityRow{10, "c", ""};
  identity.agent_tool_installation_id = 3;
  EXPECT_NE(agent_launch_descriptor(identity), text);
  EXPECT_EQ(parse_agent_launch_descriptor(agent_launch_descriptor(identity)), identity);
  for (const char* other : {"", "{}", "[]", "not json", R"({"command":"claude"})"}) {
    EXPECT_EQ(parse_agent_launch_descriptor(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace plax
