// Checks that a provider's engine configuration can carry traffic before
// the engine is started with it.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "vpn/config_schema.h"

namespace orvo::vpn {

// Decodes raw and checks it; a non-empty `expectedEngine` must match the
// detected engine.
Status ValidateRuntimeConfig(std::string_view raw, std::string_view expectedEngine);

// The first outbound that is not dns/freedom/loopback/blackhole decides.
Status validateXrayConfig(const NormalizedConfig& cfg);

// An address and a positive port in "vnext"[0], else "servers"[0], else the
// settings object itself.
bool hasXrayEndpoint(const json& settings);

}  // namespace orvo::vpn
