// The tunnel's view of the desktop proxy settings (the platform holds the
// Linux and Windows implementations).
#pragma once

#include "platform/system_proxy.h"

namespace orvo::vpn {

using platform::ApplySystemProxy;
using platform::CaptureSystemProxy;
using platform::RestoreSystemProxy;
using platform::SavedProxy;

}  // namespace orvo::vpn
