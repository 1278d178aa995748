# The shell's macOS platform part: open, pbcopy, launchctl and the launch agent.
pelkora_add_gtest(shell_platform_darwin_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/shell_platform_test.cpp"
  LIBS pelkora::app_platform
  LABELS darwin)
target_include_directories(shell_platform_darwin_test PRIVATE "${PROJECT_SOURCE_DIR}/tests/shell")
