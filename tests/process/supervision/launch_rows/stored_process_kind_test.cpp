#include "process/supervision/launch_rows/stored_process_kind.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plax {
namespace {

struct KindCase {
  std::string stored;
  ProcessKind kind;
  std::string wire;
  bool warns;
};

TEST(StoredProcessKind, ParsesEveryStoredTextAndDefaultsTheRestToCommandWithAWarning) {
  const KindCase cases[] = {
      {"command", ProcessKind::Command, "command", false},
      {"terminal", ProcessKind::Terminal, "terminal", false},
      {"shell", ProcessKind::Terminal, "terminal", false},
      {"agent", ProcessKind::Agent, "agent", false},
      {"universal_agent", ProcessKind::UniversalAgent, "universal_agent", false},
      {"Agent", ProcessKind::Command, "command", true},
      {"", ProcessKind::Command, "command", true},
      {"agent ", ProcessKind::Command, "command", true},
  };
  for (const KindCase& c : cases) {
    testing::internal::CaptureStderr();
    const ProcessKind kind = parse_stored_process_kind(c.stored);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kind, c.kind) << "'" << c.stored << "'";
    EXPECT_EQ(process_kind_text(kind), c.wire) << "'" << c.stored << "'";
    const std::string warning =
        "[WARN] Unknown process kind '" + c.stored + "', defaulting to Command\n";
    EXPECT_EQ(logged, c.warns ? warning : "") << "'" << c.stored << "'";
  }
}

}  // namespace
}  // namespace plax
