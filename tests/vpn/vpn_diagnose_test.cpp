#include <gtest/gtest.h>

#include "support/private_network_test_base.h"
#include "vpn/vpn.h"

namespace orvo::vpn {
namespace {

class VPNDiagnoseTest : public test::PrivateNetworkTest {};

// Nothing started: no mode counts as TUN, and nothing holds the TUN address.
TEST_F(VPNDiagnoseTest, IdleServiceDiagnosesAsTUNWithoutEngine) {
  VPNService svc(kDefaultSocksPort, kDefaultHTTPPort, applog::AppLogger{});
  std::vector<std::string> reports;
  auto result = svc.Diagnose([&](const DiagnoseStep& s) { reports.push_back(s.ID + " " + s.Status); });
  std::vector<std::string> finals;
  for (const auto& s : result.Steps) finals.push_back(s.ID + " " + s.Status + ":" + s.Detail);
  EXPECT_EQ(finals,
            (std::vector<std::string>{"xray fail:not_running", "tun fail:not_found", "route fail:not_found",
                                      "https fail:not_found", "dns fail:dns", "exit_ip fail:not_found"}));
  EXPECT_EQ(reports.size(), 12u);
  svc.CancelDiagnose();  // nothing running: nothing happens
}

}  // namespace
}  // namespace orvo::vpn
