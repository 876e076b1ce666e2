#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "todo_db/coordination_ids.hpp"
#include "todo_db/html_character_references.hpp"
#include "todo_db/tag_lists.hpp"
#include "todo_db/todo_field_rules.hpp"

namespace plax::agent_channels {
namespace {

template <typename T>
std::string shown(const AgentResult<T>& result) {
  if (!result) return "error: " + result.error().display();
  if constexpr (std::is_same_v<T, OnExisting>) {
    return *result == OnExisting::Skip ? "skip" : "update";
  } else {
    return std::string(*result);
  }
}

TEST(CharacterReferencesTest, DecodesTheKnownReferencesOnce) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a&amp;b", "a&b"},
      {"&lt;&gt;&apos;&quot;", "<>'\""},
      {"&nbsp;x", " x"},
      {"&NBSP;", "&NBSP;"},
      {"&Amp;", "&Amp;"},
      {"&copy; and; more", "&copy; and; more"},
      {"&amp;lt;", "&lt;"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#+65;&#x+42;", "AB"},
      {"&#x1F600;", "\U0001F600"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#4294967296;", "&#4294967296;"},
      {"&#;&#x;&#+;&;", "&#;&#x;&#+;&;"},
      {"&#0;", std::string(1, '\0')},
      {"tail &", "tail &"},
      {"&&amp;", "&&"},
      {"&#12a;", "&#12a;"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_character_references(c.in), c.out) << c.in;
}

TEST(TodoFieldRulesTest, Titles) {
  std::string emoji200;
  for (int i = 0; i < 200; ++i) emoji200 += "\U0001F600";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  Fix&amp;ship\t", "Fix&ship"},
      {"&nbsp;", "error: title cannot be empty"},
      {"\u3000\u00a0 ", "error: title cannot be empty"},
      {emoji200, emoji200},
      {emoji200 + "\U0001F600", "error: title must be at most 200 characters"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {"x&#0;y", std::string("x\0y", 3)},
      {"&lt;b&gt; &#x1F600;", "<b> \U0001F600"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(normalize_todo_title(c.in)), c.out) << c.in;
}

TEST(TodoFieldRulesTest, BodiesPrioritiesStatusesAndModes) {
  const std::string limit(65536, 'b');
  EXPECT_EQ(shown(validate_todo_body(limit, true)), limit);
  EXPECT_EQ(shown(validate_todo_body(limit + "b", false)),
            "error: body must be at most 65536 bytes");
  std::string wide;
  for (int i = 0; i < 30000; ++i) wide += "\u20ac";  // 90000 bytes, 30000 characters
  EXPECT_EQ(shown(validate_todo_body(wide, false)), "error: body must be at most 65536 bytes");
  EXPECT_EQ(shown(validate_todo_body("   ", false)), "   ");
  EXPECT_EQ(shown(validate_todo_body("   ", true)), "error: body cannot be empty");
  EXPECT_EQ(shown(validate_todo_body("", false)), "");

  struct Case {
    std::string in;
    std::string priority;
    std::string status;
  };
  const std::string bad_priority = "error: priority must be one of: high, medium, low";
  const std::string bad_status =
      "error: status must be one of: open, in_progress, backlog, completed";
  const Case cases[] = {
      {" HIGH ", "high", bad_status},
      {"Low", "low", bad_status},
      {"medium", "medium", bad_status},
      {" In_Progress\t", bad_priority, "in_progress"},
      {"COMPLETED", bad_priority, "completed"},
      {"backlog", bad_priority, "backlog"},
      {"in progress", bad_priority, bad_status},
      {"", bad_priority, bad_status},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(normalize_todo_priority(c.in)), c.priority) << c.in;
    EXPECT_EQ(shown(normalize_todo_status(c.in)), c.status) << c.in;
  }
  EXPECT_EQ(shown(parse_on_existing("")), "skip");
  EXPECT_EQ(shown(parse_on_existing(" UPDATE ")), "update");
  EXPECT_EQ(shown(parse_on_existing("Skip")), "skip");
  EXPECT_EQ(shown(parse_on_existing("replace")), "error: on_existing must be one of: skip, update");
}

TEST(TodoFieldRulesTest, Tags) {
  struct Case {
    std::vector<std::string> in;
    std::string out;  // the stored JSON, or the error
  };
  std::vector<std::string> tags32, tags33;
  for (int i = 0; i < 33; ++i) (i < 32 ? tags32 : tags33).push_back("t" + std::to_string(10 + i));
  tags33.insert(tags33.begin(), tags32.begin(), tags32.end());
  const Case cases[] = {
      {{" B ", "a", "b", "  ", "A"}, "[\"a\",\"b\"]"},
      {{"\u00c9T\u00c9", "\u0130"}, "[\"i\u0307\",\"\u00e9t\u00e9\"]"},
      {{std::string(48, 'x')}, "[\"" + std::string(48, 'x') + "\"]"},
      {{std::string(49, 'x')}, "error: tags entries must be at most 48 characters"},
      {{"\"q\\\n\x01"}, "[\"\\\"q\\\\\\n\\u0001\"]"},
      {tags32, ""},
      {tags33, "error: tags supports at most 32 tags"},
      {{}, "[]"},
  };
  for (const Case& c : cases) {
    auto normalized = normalize_optional_tags(c.in);
    std::string got;
    if (!normalized) {
      got = "error: " + normalized.error().display();
    } else {
      got = *encode_tag_list(**normalized);
      if (c.out.empty()) {
        EXPECT_EQ((*normalized)->size(), 32u);
        continue;
      }
    }
    EXPECT_EQ(got, c.out);
  }
  EXPECT_FALSE(*normalize_optional_tags(std::nullopt));
  EXPECT_EQ(
      normalize_tags(std::vector<std::string>{std::string(49, 'y')}, "add_tags").error().display(),
      "add_tags entries must be at most 48 characters");
}

TEST(TodoFieldRulesTest, WriteActorIdsAllowColonAndSlash) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {" codex:run/1 ", "codex:run/1"},
      {"", "error: actor_id cannot be empty"},
      {std::string(65, 'a'), "error: actor_id must be at most 64 characters"},
      {":a", "error: actor_id must start with a lowercase letter or digit"},
      {"a b",
       "error: actor_id may only contain lowercase letters, digits, '.', '_', '-', ':' or '/'"},
      {"plax.system", "error: actor_id cannot use reserved system actor id 'plax.system'"},
      {"plax.system.x", "error: actor_id cannot use reserved system actor id 'plax.system.x'"},
      {"plax.systemx", "plax.systemx"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(validate_write_actor_id(c.in)), c.out) << c.in;
}

}  // namespace
}  // namespace plax::agent_channels
