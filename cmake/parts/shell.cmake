# The program and its UI host: the project descriptor, the page (Vite build
# embedded into the binary), the transport-agnostic shell library that tests
# link, and the `orvo` executable with the GTK/WebKit window.

# Project descriptor, embedded as text; only info.productVersion is read.
set(ORVO_PROJECT_DESCRIPTOR ${CMAKE_SOURCE_DIR}/orvo.project.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVO_PROJECT_DESCRIPTOR})
file(READ ${ORVO_PROJECT_DESCRIPTOR} ORVO_PROJECT_DESCRIPTOR_TEXT)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/orvo/project_descriptor.h
  CONTENT "#pragma once\n#include <string_view>\nnamespace orvo {\ninline constexpr std::string_view kProjectDescriptor = R\"orvo_descriptor(@ORVO_PROJECT_DESCRIPTOR_TEXT@)orvo_descriptor\";\n}\n"
  @ONLY)

# Shell pieces without GTK: the HTTP transport, headless shell, options.
add_library(orvo_shell_core STATIC
  ${CMAKE_SOURCE_DIR}/src/shell/assets.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/headless_shell.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/http_server.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/options.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/window_ops.cpp)
target_link_libraries(orvo_shell_core PUBLIC orvo_core PkgConfig::HTTPLIB)

# The page: `npm ci` (only when the lock file changed) and `vite build` into
# the build tree, then a generated source that embeds every output file.
find_program(ORVO_NPM npm REQUIRED)
set(ORVO_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(ORVO_FRONTEND_OUT ${CMAKE_BINARY_DIR}/frontend)
file(GLOB_RECURSE ORVO_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${ORVO_FRONTEND_DIR}/src/*
  ${ORVO_FRONTEND_DIR}/public/*)
list(FILTER ORVO_FRONTEND_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
add_custom_command(
  OUTPUT ${ORVO_FRONTEND_OUT}/npm-ci.stamp
  COMMAND sh -c "cmp -s package-lock.json node_modules/.orvo-package-lock.json || { npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.orvo-package-lock.json; }"
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVO_FRONTEND_OUT}/npm-ci.stamp
  DEPENDS ${ORVO_FRONTEND_DIR}/package-lock.json ${ORVO_FRONTEND_DIR}/package.json
  WORKING_DIRECTORY ${ORVO_FRONTEND_DIR}
  COMMENT "Installing the page's Node modules (npm ci)"
  VERBATIM)
add_custom_command(
  OUTPUT ${ORVO_FRONTEND_OUT}/dist.stamp
  COMMAND ${ORVO_NPM} exec --no -- vite build --logLevel warn --emptyOutDir --outDir ${ORVO_FRONTEND_OUT}/dist
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVO_FRONTEND_OUT}/dist.stamp
  DEPENDS ${ORVO_FRONTEND_OUT}/npm-ci.stamp ${ORVO_FRONTEND_SOURCES}
    ${ORVO_FRONTEND_DIR}/index.html ${ORVO_FRONTEND_DIR}/vite.config.ts
  WORKING_DIRECTORY ${ORVO_FRONTEND_DIR}
  COMMENT "Building the page (vite build)"
  VERBATIM)
add_custom_command(
  OUTPUT ${ORVO_FRONTEND_OUT}/embedded_frontend.cpp
  COMMAND ${CMAKE_COMMAND} -DDIST=${ORVO_FRONTEND_OUT}/dist -DOUT=${ORVO_FRONTEND_OUT}/embedded_frontend.cpp
    -P ${CMAKE_SOURCE_DIR}/cmake/embed_frontend.cmake
  DEPENDS ${ORVO_FRONTEND_OUT}/dist.stamp ${CMAKE_SOURCE_DIR}/cmake/embed_frontend.cmake
  COMMENT "Embedding the page"
  VERBATIM)
# The generated source pulls the files in with .incbin: rebuild it whenever
# the page was rebuilt, even if the list of names stayed the same.
set_source_files_properties(${ORVO_FRONTEND_OUT}/embedded_frontend.cpp PROPERTIES
  OBJECT_DEPENDS ${ORVO_FRONTEND_OUT}/dist.stamp)
add_library(orvo_frontend STATIC ${ORVO_FRONTEND_OUT}/embedded_frontend.cpp)
target_link_libraries(orvo_frontend PUBLIC orvo_shell_core)

# WebKit's JavaScript engine calls the inline helpers of std::shared_ptr; if
# the executable exported its own (sanitizer-instrumented) copies, WebKit
# would bind to them. Keep inline functions local to our objects.
target_compile_options(orvo_core PUBLIC -fvisibility-inlines-hidden)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
add_executable(orvo
  ${CMAKE_SOURCE_DIR}/src/main.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/gtk_shell.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/run.cpp)
target_link_libraries(orvo PRIVATE orvo_frontend orvo_shell_core orvo_core PkgConfig::GTK3 PkgConfig::WEBKIT)
