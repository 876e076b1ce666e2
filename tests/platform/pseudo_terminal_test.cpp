#include "platform/pseudo_terminal.hpp"

#include <gtest/gtest.h>
#include <termios.h>

#include "platform/event_fd.hpp"

namespace plax::platform {
namespace {

TEST(PseudoTerminal, PairHasItsSizeAndMapsNewlinesToCrLf) {
  auto pair = open_pseudo_terminal({120, 33});
  ASSERT_TRUE(pair.has_value()) << pair.error().message;
  EXPECT_EQ(window_size(pair->master.get()).value(), (WindowSize{120, 33}));
  termios modes{};
  ASSERT_EQ(::tcgetattr(pair->slave.get(), &modes), 0);
  EXPECT_TRUE(modes.c_oflag & ONLCR);

  ASSERT_EQ(::write(pair->slave.get(), "a\n", 2), 2);
  char buffer[16];
  auto n = read_terminal_output(pair->master.get(), buffer, -1);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buffer, *n), "a\r\n");
}

TEST(PseudoTerminal, ClosedSlaveIsEndOfOutputAfterWhatItWrote) {
  auto pair = open_pseudo_terminal({80, 24});
  ASSERT_TRUE(pair.has_value());
  ASSERT_EQ(::write(pair->slave.get(), "last", 4), 4);
  pair->slave.reset();
  char buffer[16];
  auto n = read_terminal_output(pair->master.get(), buffer, -1);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buffer, *n), "last");
  EXPECT_EQ(read_terminal_output(pair->master.get(), buffer, -1).value(), 0u);
}

TEST(PseudoTerminal, WakeEndsAWaitingRead) {
  auto pair = open_pseudo_terminal({80, 24});
  ASSERT_TRUE(pair.has_value());
  auto wake = EventFd::create();
  ASSERT_TRUE(wake.has_value());
  wake->signal();
  char buffer[16];
  EXPECT_EQ(read_terminal_output(pair->master.get(), buffer, wake->get()).value(), 0u);
}

}  // namespace
}  // namespace plax::platform
