// The current user's desktop proxy settings: captured before the tunnel
// points them at the local inbounds, put back exactly afterwards. Linux
// works on the GSettings schema "org.gnome.system.proxy" (GNOME, Chromium,
// Firefox on system settings and every GIO application read it); Windows on
// the per-user Internet Settings of the registry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvo::platform {

// One setting as it stood before the change.
struct SavedSetting {
  std::string key;    // the platform's name ("mode", "http/host", "ProxyServer")
  bool had = false;   // the user had set it (else it was at its default / absent)
  std::string value;  // its value in the platform's text form

  friend bool operator==(const SavedSetting&, const SavedSetting&) = default;
};

// The capture of the user's settings; held in memory only.
struct SavedProxy {
  std::vector<SavedSetting> settings;

  friend bool operator==(const SavedProxy&, const SavedProxy&) = default;
};

Result<SavedProxy> CaptureSystemProxy();

// Manual proxy: HTTP(S) through httpServer, SOCKS through socksServer (both
// "host:port"), bypassing localhost, loopback and the private ranges.
Status ApplySystemProxy(const std::string& httpServer, const std::string& socksServer);

// Puts the capture back, resetting what the user had never set. Without a
// capture (it had failed) only switches the manual proxy off.
Status RestoreSystemProxy(const std::optional<SavedProxy>& saved);

// Tests: keep the settings in this GSettings keyfile (another GIO program
// sees them with GSETTINGS_BACKEND=keyfile and XDG_CONFIG_HOME pointing at
// the directory above "glib-2.0/settings/keyfile"); schemaDir, when not
// empty, is the only place schemas are looked up. Empty keyfile: defaults.
void SetSystemProxyBackendForTesting(const std::string& keyfile, const std::string& schemaDir = {});

}  // namespace orvo::platform
