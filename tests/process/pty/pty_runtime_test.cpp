#include "process/pty/pty_runtime.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace plax {
namespace {

TEST(PtyRuntime, TheSystemDeviceIsUsableAndTheOutcomeIsShared) {
  auto first = load_pty_runtime();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ((*first)->device, "/dev/ptmx");
  auto second = load_pty_runtime();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->get(), second->get());
}

TEST(PtyRuntime, AMissingOrNonCharacterDeviceIsRefusedWithItsPath) {
  test::TempDir dir;
  auto missing = check_pty_runtime((dir / "ptmx").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("pseudo-terminal device is missing at " +
                                          (dir / "ptmx").string() + ": "))
      << missing.error();

  std::ofstream(dir / "file") << "x";
  for (const auto& path : {dir / "file", dir.path()}) {
    auto wrong = check_pty_runtime(path.string());
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "pseudo-terminal device is not a character device: " + path.string());
  }
}

}  // namespace
}  // namespace plax
