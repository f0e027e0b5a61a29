// Tools for tests that build a small network inside their private
// namespace (see private_network.h): links and addresses through iproute2,
// and a certificate for addresses other than loopback.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace orvo::test {

// Runs the iproute2 command `ip` with `args` inside the current namespace.
orvo::Status RunIP(const std::vector<std::string>& args);

// A self-signed CA certificate for "localhost", 127.0.0.1 and `extraIPs`,
// written with its key into `dir`; the certificate file doubles as the CA
// bundle that trusts it.
struct LabCertificate {
  std::string certPath;
  std::string keyPath;
};
Result<LabCertificate> MakeLabCertificate(const std::string& dir, const std::vector<std::string>& extraIPs);

}  // namespace orvo::test
