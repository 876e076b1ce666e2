#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "process/attention/codex/codex_rollout_activity.hpp"

namespace plax::attention {
namespace {

TEST(CodexRolloutActivity, ReadsOnlyWellFormedLines) {
  struct Case {
    const char* line;
    bool reads;
  };
  const std::vector<Case> cases{
      {R"({"timestamp":"t","type":"event_msg","payload":{"type":"x"}})", true},
      {R"({"timestamp":"t","type":"event_msg","payload":null,"extra":[1]})", true},
      {R"(  {"timestamp":"t","type":"k","payload":3}  )", true},
      // A repeated member inside the payload is the payload's own business.
      {R"({"timestamp":"t","type":"k","payload":{"a":1,"a":2}})", true},
      {R"({"timestamp":"t","type":"event_msg"})", false},
      {R"({"type":"k","payload":{}})", false},
      {R"({"timestamp":1,"type":"k","payload":{}})", false},
      {R"({"timestamp":"t","type":null,"payload":{}})", false},
      {R"({"timestamp":"t","type":"k","payload":{},"type":"k"})", false},
      {R"({"timestamp":"t","type":"k","payload":{}} x)", false},
      {R"({"timestamp":"t","type":"k","payload":{}}{})", false},
      {R"(["t","k",{}])", false},
      {R"({"timestamp":"t","type":"k","payload":{})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto envelope = parse_codex_rollout_activity(c.line);
    EXPECT_EQ(envelope.has_value(), c.reads);
    if (!envelope) {
      EXPECT_FALSE(envelope.error().display().empty());
    }
  }
  auto envelope = parse_codex_rollout_activity(
      R"({"timestamp":"2025-01-05T10:11:12Z","type":"k","payload":[1]})");
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->timestamp, "2025-01-05T10:11:12Z");
  EXPECT_EQ(envelope->type, "k");
  EXPECT_EQ(envelope->payload, nlohmann::json::array({1}));
}

std::optional<std::string> user_message_of(const std::string& type, const std::string& payload) {
  auto envelope = parse_codex_rollout_activity(R"({"timestamp":"t","type":")" + type +
                                               R"(","payload":)" + payload + "}");
  EXPECT_TRUE(envelope.has_value()) << payload;
  return envelope ? codex_rollout_user_message(*envelope) : std::nullopt;
}

std::string user_item(const std::string& kinds, const std::string& content,
                      const std::string& role = "user") {
  return R"({"type":"message","role":")" + role +
         R"(","internal_chat_message_metadata_passthrough":{"content_item_kinds":)" + kinds +
         R"(},"content":)" + content + "}";
}

TEST(CodexRolloutActivity, TakesTheUserMessageOfUserRecordsOnly) {
  struct Case {
    const char* name;
    std::string type;
    std::string payload;
    std::optional<std::string> message;
  };
  const std::string hello_world = R"([{"type":"input_text","text":"Hello"},{"text":"World"}])";
  const std::vector<Case> cases{
      {"event message", "event_msg", R"({"type":"user_message","message":"fix the tests"})",
       "fix the tests"},
      {"event message of a number", "event_msg", R"({"type":"user_message","message":7})",
       std::nullopt},
      {"other event", "event_msg", R"({"type":"agent_message","message":"done"})", std::nullopt},
      {"payload type missing", "event_msg", R"({"message":"x"})", std::nullopt},
      {"payload not an object", "event_msg", R"("user_message")", std::nullopt},
      {"user item", "response_item", user_item(R"(["user.input_text"])", hello_world),
       "HelloWorld"},
      {"one kind not the user's", "response_item",
       user_item(R"(["user.input_text","assistant.output"])", hello_world), std::nullopt},
      {"no kinds", "response_item", user_item("[]", hello_world), std::nullopt},
      {"kind of only a prefix", "response_item", user_item(R"(["user"])", hello_world),
       std::nullopt},
      {"kind upper case", "response_item", user_item(R"(["User.input"])", hello_world),
       std::nullopt},
      {"assistant role", "response_item",
       user_item(R"(["user.input_text"])", hello_world, "assistant"), std::nullopt},
      {"no passthrough", "response_item",
       R"({"type":"message","role":"user","content":[{"text":"x"}]})", std::nullopt},
      {"content item without text", "response_item",
       user_item(R"(["user.input_text"])", R"([{"text":"a"},{"image":"b"}])"), std::nullopt},
      {"content item not an object", "response_item",
       user_item(R"(["user.input_text"])", R"(["a"])"), std::nullopt},
      {"empty content", "response_item", user_item(R"(["user.input_text"])", "[]"), ""},
      {"content not a list", "response_item", user_item(R"(["user.input_text"])", "{}"),
       std::nullopt},
      {"user message under the wrong kind", "response_item",
       R"({"type":"user_message","message":"x"})", std::nullopt},
      {"event type with item payload", "event_msg",
       user_item(R"(["user.input_text"])", hello_world), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_message_of(c.type, c.payload), c.message);
  }
}

}  // namespace
}  // namespace plax::attention
