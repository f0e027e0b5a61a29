# The shell's transport-agnostic parts (HTTP server, headless shell, options).
target_link_libraries(orvo_tests PRIVATE orvo_shell_core)
