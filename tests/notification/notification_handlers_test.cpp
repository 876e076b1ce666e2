#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "notification/chunked_notification.hpp"
#include "notification/notification_handlers.hpp"

namespace plax::notification {
namespace {

TEST(NotificationHandlersTest, TitlesLoseControlsDecorationAndShellNames) {
  struct Case {
    const char* payload;
    const char* title;
  };
  const std::vector<Case> cases = {
      {"a\x1b"
       "b\xef\xbf\xbd"
       "c\xc2\x9d"
       "d;e\x7f",
       "ab\xef\xbf\xbd"
       "cd;e"},
      {"", ""},
      {"\xe2\x9c\xb3 Fixing tests", "Fixing tests"},
      {"\xe2\xa3\xbf\xef\xb8\x8e\xe2\x97\x8f\xef\xb8\x8f ! task", "task"},
      {"\"quoted\"", "quoted\""},
      {"$ make", "$ make"},
      {"~/src", "~/src"},
      {"(1) build", "(1) build"},
      {"  trailing  \t", "trailing"},
      {"* \xe2\x80\xa2 bullet", "\xe2\x80\xa2 bullet"},  // U+2022 is no status glyph
      {"/usr/bin/Bash.exe", ""},
      {"C:\\Windows\\system32\\wsl.exe", ""},
      {"bash.exe -l", "bash.exe -l"},
      {"bash", "bash"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_title(c.payload), c.title) << c.payload;
}

TEST(NotificationHandlersTest, WorkingDirectoryReports) {
  struct Case {
    const char* payload;
    const char* host;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"file://box/home/me/a%20b", "box", "/home/me/a b"},
      {"  file:///tmp%2fx  ", "", "/tmp/x"},
      {"file://host/C:/My%20Dir", "host", "/C:/My Dir"},
      {"FILE:///tmp", "", std::nullopt},
      {"/plain/path", "", std::nullopt},
      {"file://box", "", std::nullopt},
      {"file://box/a%2", "", std::nullopt},
      {"file://box/a%zz", "", std::nullopt},
      {"file://box/a%00b", "", std::nullopt},
      {"file://box/a%ff", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto change = parse_working_directory(c.payload);
    EXPECT_EQ(change ? change->path : std::nullopt, c.path) << c.payload;
    if (change) {
      EXPECT_EQ(change->host, c.host) << c.payload;
    }
  }
}

TEST(NotificationHandlersTest, SingleSequenceNotificationsNeedLetters) {
  const auto body = parse_body_notification(" Build finished ");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->selector, 9);
  EXPECT_EQ(body->body, " Build finished ");
  EXPECT_TRUE(body->title.empty());
  for (const char* payload : {"", "  ", "4;1;50", "12", "!?", "\xe2\x9c\xb3"}) {
    EXPECT_FALSE(parse_body_notification(payload)) << payload;
  }
  EXPECT_TRUE(parse_body_notification("4 tests failed"));
  EXPECT_TRUE(parse_body_notification("\xe6\x9e\x84\xe7\xaf\x89"));  // CJK letters

  const auto titled = parse_titled_notification("notify;Job;done; really");
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->selector, 777);
  EXPECT_EQ(titled->title, "Job");
  EXPECT_EQ(titled->body, "done; really");
  const auto title_only = parse_titled_notification("notify;Only");
  ASSERT_TRUE(title_only);
  EXPECT_EQ(title_only->title, "Only");
  EXPECT_EQ(title_only->body, "");
  EXPECT_EQ(parse_titled_notification("notify;;body")->body, "body");
  EXPECT_FALSE(parse_titled_notification("precmd"));
  EXPECT_FALSE(parse_titled_notification("notifyme;a;b"));
  EXPECT_FALSE(parse_titled_notification("Notify;a;b"));
  EXPECT_FALSE(parse_titled_notification("notify;;"));
  EXPECT_FALSE(parse_titled_notification("notify;1;2"));
}

TEST(NotificationHandlersTest, Osc99MetadataItems) {
  EXPECT_EQ(parse_osc99_metadata(""), Osc99Metadata{});
  EXPECT_EQ(parse_osc99_metadata("i=a:d=0:e=1:p=body"), (Osc99Metadata{"a", "body", false, true}));
  // Only "1" means done or base64; later items win; odd items are skipped.
  EXPECT_EQ(parse_osc99_metadata("d=:e=yes:i=a:i=b:ii=c:p:x=1"),
            (Osc99Metadata{"b", std::nullopt, false, false}));
  EXPECT_EQ(parse_osc99_metadata("d=0:d=1:i=").done, true);
}

TEST(NotificationHandlersTest, Osc99PartsReplaceAndWaitById) {
  const auto now = Osc99Assembler::Clock::now();
  Osc99Assembler assembler;
  EXPECT_FALSE(assembler.add("i=a:d=0;Deploy", now));
  EXPECT_FALSE(assembler.add("i=b:d=0;Other", now));
  EXPECT_FALSE(assembler.add("i=a:d=0:p=body;step 1", now));
  const auto done = assembler.add("i=a:p=body:e=1;c3RlcCAy", now);  // "step 2"
  ASSERT_TRUE(done);
  EXPECT_EQ(done->id, "a");
  EXPECT_EQ(done->title, "Deploy");
  EXPECT_EQ(done->body, "step 2");
  EXPECT_EQ(assembler.pending_count(), 1u);

  // Base64 that does not decode, or decodes to something other than UTF-8, is absent.
  EXPECT_FALSE(assembler.add("e=1;not base64!", now));
  EXPECT_FALSE(assembler.add("e=1;/w==", now));
  EXPECT_FALSE(assembler.add("i=b:p=?;", now));
  EXPECT_EQ(assembler.pending_count(), 1u);
  // An absent body clears an earlier one.
  EXPECT_FALSE(assembler.add("i=b:d=0:p=body;Text", now));
  EXPECT_EQ(assembler.add("i=b:p=body", now)->body, "");
}

}  // namespace
}  // namespace plax::notification
