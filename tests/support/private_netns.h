// Test harness for probes: a private network namespace per test, so nothing
// a probe sends can leave the machine and ports never collide with the host.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace orvo::testing {

// Moves the calling thread (and every thread and child it starts later)
// into a fresh network namespace whose loopback is up. Needs root or
// CAP_SYS_ADMIN; the error says so.
orvo::Status EnterPrivateNetNamespace();

// Runs the iproute2 command `ip` with `args` inside the current namespace.
orvo::Status RunIP(const std::vector<std::string>& args);

// A self-signed certificate for "localhost", 127.0.0.1 and `extraIPs`,
// written with its key into `dir`; the certificate file doubles as the CA
// bundle that trusts it.
struct TestCertificate {
  std::string certPath;
  std::string keyPath;
};
Result<TestCertificate> MakeSelfSignedCertificate(const std::string& dir,
                                                  const std::vector<std::string>& extraIPs = {});

// A fresh temporary directory (removed by the caller).
std::string MakeTempDir(const std::string& prefix);

}  // namespace orvo::testing
