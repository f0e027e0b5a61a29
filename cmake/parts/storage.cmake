# Encrypted storage: on Linux the master key is kept in the desktop keyring
# (Secret Service through libsecret) when one is reachable.
if(NOT WIN32)
  pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_link_libraries(orvo_core PUBLIC PkgConfig::SECRET)
endif()
