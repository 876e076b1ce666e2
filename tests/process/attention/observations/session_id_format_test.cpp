#include "process/attention/observations/session_id_format.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

struct Case {
  AgentToolType provider;
  const char* id;
  bool valid;
};

TEST(ProviderSessionIdFormat, EachToolHasItsOwnShape) {
  const Case cases[] = {
      {AgentToolType::Claude, "123e4567-e89b-12d3-a456-426614174000", true},
      {AgentToolType::Claude, "123E4567-E89B-12D3-A456-426614174000", true},
      {AgentToolType::Codex, "123e4567-e89b-12d3-a456-426614174000", true},
      {AgentToolType::Muse, "123e4567-e89b-12d3-a456-426614174000", true},
      {AgentToolType::Gemini, "123e4567e89b12d3a456426614174000", false},
      {AgentToolType::Claude, " 123e4567-e89b-12d3-a456-426614174000", false},
      {AgentToolType::Codex, "123e4567-e89b-12d3-a456-426614174000\t", false},
      // No-break space around the id is white space too.
      {AgentToolType::Copilot, "123e4567-e89b-12d3-a456-426614174000\xc2\xa0", false},
      {AgentToolType::Claude, "", false},
      {AgentToolType::Amp, "T-", false},
      {AgentToolType::Amp, "T-abc-123", true},
      {AgentToolType::Amp, "T-abc_123", false},
      {AgentToolType::Amp, "t-abc", false},
      {AgentToolType::OpenCode, "ses_0123456789abcdefABCDEFghij", true},
      {AgentToolType::OpenCode, "ses_0123456789abcdefABCDEFghi", false},
      {AgentToolType::OpenCode, "ses_0123456789abcdefABCDEFgh-j", false},
      {AgentToolType::Kimi, "session_123e4567-e89b-12d3-a456-426614174000", true},
      {AgentToolType::Kimi, "session_123E4567-e89b-12d3-a456-426614174000", false},
      {AgentToolType::Kimi, "123e4567-e89b-12d3-a456-426614174000", false},
      {AgentToolType::Antigravity, "session_123e4567-e89b-12d3-a456-426614174000", false},
      {AgentToolType::Generic, "123e4567-e89b-12d3-a456-426614174000", false},
      {AgentToolType::Generic, "anything", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_provider_session_id(c.provider, c.id), c.valid)
        << agent_tool_type_name(c.provider) << " '" << c.id << "'";
  }
}

}  // namespace
}  // namespace plax
