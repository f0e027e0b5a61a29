// Keeps the whole test binary away from the real backend: the base URL
// candidates point at a closed loopback port unless a test sets its own
// (usually a TestBackend's BaseURL()).
#include <gtest/gtest.h>

#include "core/build_settings.h"

namespace orvo::test {
namespace {

class BackendIsolation : public ::testing::Environment {
 public:
  void SetUp() override {
    BuildSettings s = GetBuildSettings();
    s.backendURLs = {"http://127.0.0.1:9/api/client/v1"};
    s.releasePage = "http://127.0.0.1:9/releases/latest";
    SetBuildSettingsForTesting(s);
  }
};

[[maybe_unused]] ::testing::Environment* const kBackendIsolation =
    ::testing::AddGlobalTestEnvironment(new BackendIsolation);

}  // namespace
}  // namespace orvo::test
