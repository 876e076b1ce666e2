#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "notification/chunked_notification.hpp"
#include "notification/notification_handlers.hpp"
#include "notification/osc_text.hpp"

namespace plax::notification {
namespace {

TEST(NotificationHandlersTest, TitlesAreCleanedForDisplay) {
  const TitleChange change = parse_title(0,
                                         "a\x1b"
                                         "b\xff"
                                         "c\xc2\x9d"
                                         "d;e\x7f",
                                         false);
  EXPECT_EQ(change.target, TitleTarget::icon_and_window);
  EXPECT_EQ(change.title,
            "ab\xef\xbf\xbd"
            "cd;e");
  EXPECT_EQ(parse_title(1, "x", false).target, TitleTarget::icon);
  EXPECT_EQ(parse_title(2, "x", false).target, TitleTarget::window);
  // A character cut by the payload bound is dropped, not shown as a replacement character.
  EXPECT_EQ(parse_title(2, "ab\xe2\x82", true).title, "ab");
  EXPECT_EQ(parse_title(2, "ab\xe2\x82", false).title, "ab\xef\xbf\xbd");
}

TEST(NotificationHandlersTest, WorkingDirectoryReports) {
  struct Case {
    const char* payload;
    bool truncated;
    const char* host;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"file://box/home/me/a%20b", false, "box", "/home/me/a b"},
      {"FILE:///tmp", false, "", "/tmp"},
      {"/plain/path", false, "", "/plain/path"},
      {"file://box", false, "", std::nullopt},
      {"file://box/a%2", false, "box", std::nullopt},
      {"file://box/a%zz", false, "box", std::nullopt},
      {"file://box/a%00b", false, "box", std::nullopt},
      {"other-scheme://box/a", false, "", std::nullopt},
      {"relative/dir", false, "", std::nullopt},
      {"file://box/home/me", true, "", std::nullopt},
  };
  for (const Case& c : cases) {
    const WorkingDirectoryChange change = parse_working_directory(c.payload, c.truncated);
    EXPECT_EQ(change.host, c.host) << c.payload;
    EXPECT_EQ(change.path, c.path) << c.payload;
    EXPECT_EQ(change.truncated, c.truncated) << c.payload;
  }
}

TEST(NotificationHandlersTest, SingleSequenceNotifications) {
  const auto body = parse_body_notification("Build finished", false);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->selector, 9);
  EXPECT_EQ(body->body, "Build finished");
  EXPECT_TRUE(body->title.empty());
  EXPECT_FALSE(parse_body_notification("", false));
  EXPECT_FALSE(parse_body_notification("4;1;50", false));
  EXPECT_FALSE(parse_body_notification("12", false));
  EXPECT_TRUE(parse_body_notification("123;go", false));
  EXPECT_TRUE(parse_body_notification("4 tests failed", false));

  const auto titled = parse_titled_notification("notify;Job;done; really", false);
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->selector, 777);
  EXPECT_EQ(titled->title, "Job");
  EXPECT_EQ(titled->body, "done; really");
  const auto title_only = parse_titled_notification("notify;Only", false);
  ASSERT_TRUE(title_only);
  EXPECT_EQ(title_only->title, "Only");
  EXPECT_EQ(title_only->body, "");
  EXPECT_FALSE(parse_titled_notification("precmd", false));
  EXPECT_FALSE(parse_titled_notification("notifyme;a;b", false));
  EXPECT_FALSE(parse_titled_notification("notify;;", false));
}

TEST(NotificationHandlersTest, ChunkedNotificationsAreJoined) {
  ChunkedNotificationAssembler assembler;
  EXPECT_TRUE(assembler.add("i=a:d=0;Deploy", false).empty());
  EXPECT_TRUE(assembler.add("i=a:d=0:o=always; more", false).empty());
  EXPECT_TRUE(assembler.add("i=a:d=0:p=body;step 1, ", false).empty());
  const auto done = assembler.add("i=a:p=body:e=1;c3RlcCAy", false);  // "step 2"
  ASSERT_EQ(done.size(), 1U);
  EXPECT_EQ(done[0].id, "a");
  EXPECT_EQ(done[0].title, "Deploy more");
  EXPECT_EQ(done[0].body, "step 1, step 2");
  EXPECT_FALSE(assembler.pending());

  // Queries, malformed ids and undecodable text add nothing.
  EXPECT_TRUE(assembler.add("i=a:p=?;", false).empty());
  EXPECT_TRUE(assembler.add("i=a b;x", false).empty());
  EXPECT_TRUE(assembler.add("i=c:e=1;not base64!", false).empty());
  EXPECT_TRUE(assembler.add("no metadata separator", false).empty());

  // A piece with another id completes the notification in progress.
  EXPECT_TRUE(assembler.add("i=x:d=0;First", false).empty());
  const auto both = assembler.add("i=y;Second", false);
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(both[0].title, "First");
  EXPECT_EQ(both[1].title, "Second");
}

TEST(NotificationHandlersTest, ChunkedTextStaysWithinTheBound) {
  ChunkedNotificationAssembler assembler;
  const std::string piece(5000, 'p');
  EXPECT_TRUE(assembler.add("i=big:d=0;" + piece, false).empty());
  EXPECT_TRUE(assembler.add("i=big:d=0;" + piece, false).empty());
  const auto done = assembler.add("i=big;" + piece, false);
  ASSERT_EQ(done.size(), 1U);
  EXPECT_EQ(done[0].title.size(), kMaxOscPayloadBytes);
  EXPECT_TRUE(done[0].truncated);
}

TEST(NotificationHandlersTest, BoundedAppendCutsAtACharacterBoundary) {
  std::string out = "ab";
  EXPECT_FALSE(append_bounded(out, "c\xe2\x82\xac", 5));
  EXPECT_EQ(out, "abc");
  EXPECT_TRUE(append_bounded(out, "", 3));
  EXPECT_EQ(trim_partial_utf8("x\xf0\x9f\x98"), "x");
  EXPECT_EQ(trim_partial_utf8("x\xf0\x9f\x98\x80"), "x\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace plax::notification
