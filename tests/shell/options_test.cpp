/*
 * Checks launch argument parsing: --headless and --listen, given as a separate value or joined
 * with '=', are consumed, and the other arguments stay in order in rest. A missing or non-loopback
 * listen address rejects the whole command line.
 */
#include "shell/options.h"

#include <gtest/gtest.h>

namespace orvo::shell {
namespace {

TEST(LaunchOptions, SwitchesAreTakenAndEverythingElsePassedOn) {
  auto o = ParseLaunchOptions({"orvo://add/a", "--headless", "--listen", "127.0.0.1:9000", "file.txt"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->headless);
  EXPECT_EQ(o->listen.port, 9000);
  EXPECT_EQ(o->rest, (std::vector<std::string>{"orvo://add/a", "file.txt"}));

  o = ParseLaunchOptions({"--listen=127.0.0.1:0"});
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->headless);

  EXPECT_FALSE(ParseLaunchOptions({"--listen"}));
  EXPECT_FALSE(ParseLaunchOptions({"--listen", "0.0.0.0:80"}));
}

}  // namespace
}  // namespace orvo::shell
