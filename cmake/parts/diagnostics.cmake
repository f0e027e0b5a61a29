# The TUN DNS check resolves through c-ares (socket hooks pin its queries to
# the TUN interface).
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
target_link_libraries(orvo_core PUBLIC PkgConfig::CARES)
