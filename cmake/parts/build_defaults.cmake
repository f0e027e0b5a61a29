# Build settings: shipped defaults, each overridable at run time by an
# ORVO_* environment variable (see README).
set(ORVO_DEFAULT_BACKEND_URLS "https://api.orvo-vpn.net/api/client/v1,https://198.51.100.20/api/client/v1"
    CACHE STRING "Backend base URL candidates, in order (comma-separated)")
set(ORVO_DEFAULT_RELEASE_PAGE "https://orvo-vpn.net/releases/latest" CACHE STRING "Release page")
set(ORVO_DEFAULT_SITE_URL "https://orvo-vpn.net/" CACHE STRING "Site address")
set(ORVO_DEFAULT_GEO_URL_BASE "https://github.com/Loyalsoldier/v2ray-rules-dat/releases/latest/download/"
    CACHE STRING "Geo data source: geosite.dat and geoip.dat are appended")
set(ORVO_DEFAULT_GEO_LABEL "v2ray-rules-dat" CACHE STRING "Geo data source label for log messages")
set(ORVO_DEFAULT_CONNECTIVITY_URL "https://cp.cloudflare.com/generate_204" CACHE STRING "Connectivity-check endpoint")
set(ORVO_DEFAULT_TRACE_URL "https://one.one.one.one/cdn-cgi/trace" CACHE STRING "Trace endpoint")
set(ORVO_DEFAULT_DNS_CHECK_NAME "cloudflare.com" CACHE STRING "Well-known name for DNS checks")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_defaults.h.in ${CMAKE_BINARY_DIR}/generated/orvo/build_defaults.h @ONLY)
