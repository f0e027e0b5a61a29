#include "vpn/vpn.h"

namespace orvo::vpn {

// Taken once per run under the main mutex; the run never holds it again,
// so starting or stopping the tunnel is not held up by diagnostics.
diagnoseSnapshotData VPNService::diagnoseSnapshot() const {
  std::lock_guard lock(mu_);
  return makeDiagnoseSnapshot(mode_, socksPort_, cmd_ != nullptr && !starting_);
}

DiagnoseResult VPNService::Diagnose(DiagnoseCallback callback) {
  return diagnose_.Diagnose([this] { return diagnoseSnapshot(); }, std::move(callback));
}

void VPNService::CancelDiagnose() { diagnose_.CancelDiagnose(); }

}  // namespace orvo::vpn
