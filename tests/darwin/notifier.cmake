# SPDX-License-Identifier: Apache-2.0
# The macOS notifier, against our UserNotifications stand-ins. GNUstep is built
# without frame pointers: full unwinding lets the suppressions see our frames.
# The relaunch tests run the notifier in processes of their own.
add_executable(notifier_relaunch_child notifier_relaunch_child.mm)
target_link_libraries(notifier_relaunch_child PRIVATE pelkora::notifier darwin_standins pelkora_objc)
pelkora_warnings(notifier_relaunch_child)
pelkora_add_gtest(notifier_darwin_test
  SOURCES notifier_test.mm
  LIBS pelkora::notifier darwin_standins pelkora_objc pelkora::spawn
  LABELS darwin)
add_dependencies(notifier_darwin_test notifier_relaunch_child)
target_compile_definitions(notifier_darwin_test PRIVATE
  PELKORA_RELAUNCH_CHILD="$<TARGET_FILE:notifier_relaunch_child>")
set_tests_properties(notifier_darwin_test PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-gnustep.supp")
