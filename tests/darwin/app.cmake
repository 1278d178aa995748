# SPDX-License-Identifier: Apache-2.0
# The application's macOS platform part: open, pbcopy, launchctl and the launch agent.
# GNUstep is built without frame pointers: full unwinding lets the
# suppressions see our frames.
pelkora_add_gtest(app_platform_darwin_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/app_platform_test.cpp"
  LIBS pelkora::app_platform
  LABELS darwin)
target_include_directories(app_platform_darwin_test PRIVATE "${PROJECT_SOURCE_DIR}/tests/app")
set_tests_properties(app_platform_darwin_test PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-gnustep.supp")

# The system's settings as the platform part reads them, from the stand-ins.
pelkora_add_gtest(app_system_settings_darwin_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/app_system_settings_test.mm"
  LIBS pelkora::app_platform darwin_standins pelkora_objc
  LABELS darwin)
target_include_directories(app_system_settings_darwin_test PRIVATE "${PROJECT_SOURCE_DIR}/tests/app")
set_tests_properties(app_system_settings_darwin_test PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-gnustep.supp")

# Where this copy runs, read in a process of its own that the test copies
# under a translocated path.
add_executable(autostart_block_child "${CMAKE_CURRENT_LIST_DIR}/autostart_block_child.mm")
target_link_libraries(autostart_block_child PRIVATE pelkora::app_platform darwin_standins pelkora_objc)
pelkora_warnings(autostart_block_child)
add_dependencies(app_system_settings_darwin_test autostart_block_child)
target_compile_definitions(app_system_settings_darwin_test PRIVATE
  PELKORA_AUTOSTART_BLOCK_CHILD="$<TARGET_FILE:autostart_block_child>")
