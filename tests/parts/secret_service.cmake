# The keyring tests need a Secret Service: run them once more inside a private
# session bus with gnome-keyring (they skip in the ordinary run without one).
if(NOT WIN32)
  add_test(NAME SecretServiceKeyProtection.InPrivateSession
           COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/linux/with_secret_service.sh $<TARGET_FILE:orvo_tests>
                   --gtest_filter=SecretServiceKeyProtection.*)
  set_tests_properties(SecretServiceKeyProtection.InPrivateSession PROPERTIES TIMEOUT 300)
endif()
