#include "process/instance/session_capture/kimi_session_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plax {
namespace {

const std::string kId = "session_0123abcd-4567-89ab-cdef-0123456789ab";
const std::string kOtherId = "session_ffffffff-0000-1111-2222-333333333333";

std::vector<std::string> box(const std::string& id) {
  return {"Welcome to Kimi Code!", "Directory: /home/me/src", "Session: " + id, "Model: kimi-k2",
          "Version: 1.2.3"};
}

TEST(StripBoxFrame, FrameAndInnerWhiteSpaceGo) {
  EXPECT_EQ(strip_box_frame("│ Session: x │"), "Session: x");
  EXPECT_EQ(strip_box_frame("╰────────╯"), "");
  EXPECT_EQ(strip_box_frame("  ║  left | right  ║  "), "left | right");
  EXPECT_EQ(strip_box_frame("┃ ┃ nested"), "┃ nested");
  // Corners close no line.
  EXPECT_EQ(strip_box_frame("text ╯"), "text ╯");
}

TEST(IsKimiSessionId, ExactShapeOnly) {
  EXPECT_TRUE(is_kimi_session_id(kId));
  EXPECT_EQ(kId.size(), 44u);
  for (const std::string& bad :
       {std::string("session_0123ABCD-4567-89ab-cdef-0123456789ab"),
        std::string("session_0123abc-4567-89ab-cdef-0123456789ab"),
        std::string("session_0123abcd-4567-89ab-cdef-0123456789ab-0000"),
        std::string("session_0123abcd-4567-89ab-cdef-0123456789a"),
        std::string("sess_0123abcd-4567-89ab-cdef-0123456789ab"), kId + " "}) {
    EXPECT_FALSE(is_kimi_session_id(bad)) << bad;
  }
}

TEST(ParseKimiWelcome, ACompleteBoxGivesItsSession) {
  EXPECT_EQ(parse_kimi_welcome(box(kId)), SessionIdFinding::of(kId));
  auto prefixed = box(kId);
  prefixed[0] = "✨ Welcome to Kimi Code!";
  EXPECT_EQ(parse_kimi_welcome(prefixed), SessionIdFinding::of(kId));
}

TEST(ParseKimiWelcome, OrderAndDistanceMatter) {
  auto no_directory = box(kId);
  no_directory.erase(no_directory.begin() + 1);
  EXPECT_EQ(parse_kimi_welcome(no_directory).kind, SessionIdFinding::Kind::Nothing);

  auto model_first = box(kId);
  std::swap(model_first[2], model_first[3]);
  EXPECT_EQ(parse_kimi_welcome(model_first).kind, SessionIdFinding::Kind::Nothing);

  auto far_version = box(kId);
  far_version.insert(far_version.end() - 1, 12, "Tip: something");
  ASSERT_EQ(far_version.size(), 17u);  // the version line is 16 lines after the welcome
  EXPECT_EQ(parse_kimi_welcome(far_version).kind, SessionIdFinding::Kind::Nothing);
  far_version.erase(far_version.begin() + 5);
  EXPECT_EQ(parse_kimi_welcome(far_version), SessionIdFinding::of(kId));

  auto interrupted = box(kId);
  interrupted.insert(interrupted.begin() + 3, "Welcome to Kimi Code!");
  EXPECT_EQ(parse_kimi_welcome(interrupted).kind, SessionIdFinding::Kind::Nothing);

  auto empty_version = box(kId);
  empty_version.back() = "Version:";
  EXPECT_EQ(parse_kimi_welcome(empty_version).kind, SessionIdFinding::Kind::Nothing);
}

TEST(ParseKimiWelcome, TwoBoxesAgreeOrConflict) {
  auto same = box(kId);
  for (const auto& line : box(kId)) same.push_back(line);
  EXPECT_EQ(parse_kimi_welcome(same), SessionIdFinding::of(kId));
  auto different = box(kId);
  for (const auto& line : box(kOtherId)) different.push_back(line);
  EXPECT_EQ(parse_kimi_welcome(different).kind, SessionIdFinding::Kind::Invalid);
  auto two_sessions = box(kId);
  two_sessions.insert(two_sessions.begin() + 3, "Session: " + kOtherId);
  EXPECT_EQ(parse_kimi_welcome(two_sessions).kind, SessionIdFinding::Kind::Invalid);
}

TEST(KimiResumeSessionId, OnlyTheKimiProgramWithAResumeFlag) {
  EXPECT_EQ(kimi_resume_session_id("kimi -r " + kId), SessionIdFinding::of(kId));
  EXPECT_EQ(kimi_resume_session_id("  kimi\t--session  " + kId + " --yolo"),
            SessionIdFinding::of(kId));
  EXPECT_EQ(kimi_resume_session_id("kimi.exe -r " + kId).kind, SessionIdFinding::Kind::Nothing);
  EXPECT_EQ(kimi_resume_session_id("kimi -x " + kId).kind, SessionIdFinding::Kind::Nothing);
  // Only a flag right after the program name counts.
  EXPECT_EQ(kimi_resume_session_id("kimi --session " + kId + " --resume " + kOtherId),
            SessionIdFinding::of(kId));
  EXPECT_EQ(kimi_resume_session_id("kimi --session " + kId + " ; kimi --resume " + kOtherId).kind,
            SessionIdFinding::Kind::Invalid);
}

}  // namespace
}  // namespace plax
