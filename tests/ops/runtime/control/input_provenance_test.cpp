#include "ops/runtime/control/input_provenance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plax {
namespace {

InputRequestFacts mcp_actor(std::string actor_id, std::optional<int64_t> actor_process_id) {
  InputRequestFacts facts;
  facts.actor_id = std::move(actor_id);
  facts.actor_process_id = actor_process_id;
  facts.surface = McpInputSurface::Mcp;
  return facts;
}

TEST(InputProvenance, ReservedLabelsAreDefusedAndLookAlikesLeftAlone) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain label", "see [Plax MCP input from x] here",
       "see [quoted Plax MCP input from x] here"},
      {"full-width bracket, letters and ideographic space",
       "\uFF3B\uFF30\uFF4C\uFF41\uFF58\u3000mcp Input",
       "\uFF3Bquoted \uFF30\uFF4C\uFF41\uFF58\u3000mcp Input"},
      {"leading spaces, http api inputs", "[  plax HTTP api inputs]",
       "[quoted   plax HTTP api inputs]"},
      {"zero-width separators", "[plax\u200Bapp\u2060input]", "[quoted plax\u200Bapp\u2060input]"},
      {"routine", "[plax routine inputted]", "[quoted plax routine inputted]"},
      {"first word with an extra letter", "[plaxx mcp input]", "[plaxx mcp input]"},
      {"third word shorter than input", "[plax mcp inpu]", "[plax mcp inpu]"},
      {"after ESC", "\x1B[plax mcp input", "\x1B[plax mcp input"},
      {"http without api", "[plax http input]", "[plax http input]"},
      {"a ninth letter ends the scan", "[plax mcp inputxxxx]", "[quoted plax mcp inputxxxx]"},
      {"punctuation ends the scan", "[plax mcp, input]", "[plax mcp, input]"},
      {"two labels", "a[plax mcp input]b[Plax app input]c",
       "a[quoted plax mcp input]b[quoted Plax app input]c"},
      {"no bracket", "plax mcp input", "plax mcp input"},
      {"invalid bytes kept", "\xFF[plax mcp input\xFE", "\xFF[quoted plax mcp input\xFE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_reserved_input_label(c.text), c.expected) << c.name;
  }
}

TEST(InputProvenance, MessagesCarryAHeaderThatNamesTheirSource) {
  EXPECT_EQ(frame_agent_message("hello", McpInputKind::Message, mcp_actor("Agent Smith/7", 12), 10),
            "[Plax MCP input from Agent_Smith_7 (process #12)] hello");
  EXPECT_EQ(frame_agent_message("hello", McpInputKind::Message, mcp_actor("", std::nullopt), 10),
            "[Plax MCP input from unknown] hello");
  EXPECT_EQ(frame_agent_message("hi", McpInputKind::Message, mcp_actor("\xC3\xA9t\xC3\xA9", 3), 10),
            "[Plax MCP input from __t__ (process #3)] hi");
  EXPECT_EQ(frame_agent_message("x", McpInputKind::Message, mcp_actor(std::string(80, 'a'), 3), 10),
            "[Plax MCP input from " + std::string(64, 'a') + " (process #3)] x");

  auto over = [](McpInputSurface surface) {
    InputRequestFacts facts = mcp_actor("bob", std::nullopt);
    facts.surface = surface;
    return frame_agent_message("[plax mcp input] go", McpInputKind::Message, facts, 10);
  };
  EXPECT_EQ(over(McpInputSurface::Http),
            "[Plax HTTP API input from bob (unverified)] [quoted plax mcp input] go");
  EXPECT_EQ(over(McpInputSurface::Routine),
            "[Plax routine input from bob (unverified)] [quoted plax mcp input] go");
  EXPECT_EQ(over(McpInputSurface::App),
            "[Plax app input from bob (unverified)] [quoted plax mcp input] go");
  EXPECT_EQ(over(McpInputSurface::Timer),
            "[Plax app input from bob (unverified)] [quoted plax mcp input] go");
}

TEST(InputProvenance, SlashCommandsInteractionsAndSelfInputStayUnframed) {
  const auto other = mcp_actor("a", 7);
  EXPECT_EQ(frame_agent_message("  /help", McpInputKind::Message, other, 10), "  /help");
  EXPECT_EQ(frame_agent_message("\u3000/help", McpInputKind::Message, other, 10), "\u3000/help");
  EXPECT_EQ(frame_agent_message("", McpInputKind::Message, other, 10), "");
  EXPECT_EQ(frame_agent_message("y [plax mcp input]", McpInputKind::Interaction, other, 10),
            "y [quoted plax mcp input]");
  // An agent writing to itself is passed byte for byte, look-alikes included.
  EXPECT_EQ(
      frame_agent_message("y [plax mcp input]", McpInputKind::Interaction, mcp_actor("a", 10), 10),
      "y [plax mcp input]");
}

}  // namespace
}  // namespace plax
