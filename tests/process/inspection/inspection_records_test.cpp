#include "process/inspection/records/inspection_records.hpp"

#include <gtest/gtest.h>

#include "process/inspection/records/inspection_cancel.hpp"
#include "process/inspection/records/inspection_json.hpp"

namespace plax::inspection {
namespace {

ProcessSnapshot snapshot(int64_t id, std::optional<uint32_t> pid, std::optional<uint32_t> pgid,
                         ProcessStatus status = ProcessStatus::Running) {
  return ProcessSnapshot{
      .id = id, .pid = pid, .pgid = pgid, .run_epoch = uint64_t(id * 10), .status = status};
}

TEST(BuildInspectionTargets, KeepsOnlyPositiveIdsAndOrdersStablyByProcessId) {
  const std::vector<ProcessSnapshot> snapshots = {
      snapshot(7, 700, std::nullopt),
      snapshot(3, std::nullopt, std::nullopt),         // neither pid nor pgid
      snapshot(4, 0, 0),                               // only non-positive ones
      snapshot(5, 0, 55),                              // pgid only: pid dropped
      snapshot(2, 200, 0),                             // pid only: pgid dropped
      snapshot(7, 701, 701, ProcessStatus::Stopping),  // same id again, after the first
  };
  const auto targets = build_inspection_targets(snapshots);
  ASSERT_EQ(targets.size(), 4u);

  EXPECT_EQ(targets[0], (InspectionTarget{20, 200, std::nullopt, 2, ProcessStatus::Running}));
  EXPECT_EQ(targets[1], (InspectionTarget{50, std::nullopt, 55, 5, ProcessStatus::Running}));
  EXPECT_EQ(targets[2], (InspectionTarget{70, 700, std::nullopt, 7, ProcessStatus::Running}));
  EXPECT_EQ(targets[3], (InspectionTarget{70, 701, 701, 7, ProcessStatus::Stopping}));
}

TEST(PortInspectionMetricsSwitch, OnlyTheSingleCharacterOneSwitchesItOn) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {
      {nullptr, false}, {"", false},   {"0", false},  {"true", false},
      {"11", false},    {" 1", false}, {"1 ", false}, {"1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(port_inspection_metrics_switch(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(InspectionCancelToken, CopiesShareOneFlagAndEachThreadHasItsOwnSlot) {
  EXPECT_FALSE(current_inspection_cancel_token().cancelled());
  InspectionCancelToken token;
  publish_inspection_cancel_token(token);
  token.cancel();
  EXPECT_TRUE(current_inspection_cancel_token().cancelled());
  publish_inspection_cancel_token(InspectionCancelToken{});
  EXPECT_FALSE(current_inspection_cancel_token().cancelled());
}

TEST(ProcessInspectionJson, WritesTheFrontEndFieldsInOrder) {
  ProcessInspection inspection;
  inspection.process_id = 9;
  inspection.ports = {{"http://localhost:4000", "4000", "TCP", true}};
  inspection.metadata.source = "os";
  inspection.metadata.generation = 3;
  inspection.by_pid[1234] = inspection.ports;

  EXPECT_EQ(
      process_inspection_to_json(inspection).dump(),
      R"({"processId":9,"runEpoch":null,"ports":[{"url":"http://localhost:4000",)"
      R"("display":"4000","protocol":"TCP","isPublic":true}],"metadata":{"ageMs":0,)"
      R"("source":"os","generation":3,"error":null,"subprocesses":0,"osTimeMs":0,)"
      R"("inspectedPids":0,"queueWaitMs":0,"retainedBytesScanned":0},"byPid":{"1234":)"
      R"([{"url":"http://localhost:4000","display":"4000","protocol":"TCP","isPublic":true}]}})");

  inspection.run_epoch = 5;
  inspection.metadata.error = "boom";
  const auto short_form = process_inspection_to_json(inspection, false);
  EXPECT_FALSE(short_form.contains("byPid"));
  EXPECT_EQ(short_form["runEpoch"], 5);
  EXPECT_EQ(short_form["metadata"]["error"], "boom");
}

}  // namespace
}  // namespace plax::inspection
