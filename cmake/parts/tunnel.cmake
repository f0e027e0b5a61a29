# The tunnel engine on Linux: the desktop proxy settings through GIO GSettings.
if(NOT WIN32)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(orvo_core PUBLIC PkgConfig::GIO)
endif()
