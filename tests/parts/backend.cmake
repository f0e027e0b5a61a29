# The loopback test backend: linked into orvo_tests for in-process use and
# built as the standalone program orvo_test_backend for suites that drive a
# real orvo process (see tests/fixtures/backend/README.md).
set(ORVO_TEST_BACKEND_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/backend/test_backend.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/backend/test_backend_control.cpp)
target_sources(orvo_tests PRIVATE ${ORVO_TEST_BACKEND_SOURCES})

add_executable(orvo_test_backend ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/backend/main.cpp ${ORVO_TEST_BACKEND_SOURCES})
target_include_directories(orvo_test_backend PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(orvo_test_backend PRIVATE orvo_core PkgConfig::HTTPLIB)
add_dependencies(orvo_tests orvo_test_backend)
