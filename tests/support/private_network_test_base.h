// Fixture base for tests that need the private network namespace. Not
// being able to create one fails the test when it runs as root or in CI
// (where it must work) and skips it, saying why, otherwise.
#pragma once

#include <gtest/gtest.h>

#include "support/private_network.h"

namespace orvo::test {

class PrivateNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  int previousNet_ = -1;
};

}  // namespace orvo::test
