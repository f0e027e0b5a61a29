/*
 * Moves each test into a private network namespace in SetUp and back to the previous one in
 * TearDown, through the handle EnterPrivateNetwork stores in previousNet_.
 */
#include "support/private_network_test_base.h"

#include <cstdlib>

namespace orvo::test {

void PrivateNetworkTest::SetUp() {
  std::string err = EnterPrivateNetwork(&previousNet_);
  if (err.empty()) return;
  const char* ci = std::getenv("CI");
  // Any nonempty CI value counts as CI. In CI, or when running as root, failure counts as a test
  // failure, not a skip.
  if (::geteuid() == 0 || (ci && *ci)) {
    FAIL() << "cannot create a private network namespace: " << err;
  }
  GTEST_SKIP() << "needs root for a private network namespace (" << err << "); run as root to include it";
}

void PrivateNetworkTest::TearDown() {
  LeavePrivateNetwork(previousNet_);
  previousNet_ = -1;
}

}  // namespace orvo::test
