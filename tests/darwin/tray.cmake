# SPDX-License-Identifier: Apache-2.0
# The macOS tray, against the AppKit stand-ins. GNUstep is built without frame
# pointers: full unwinding lets the suppressions see our frames.
pelkora_add_gtest(tray_darwin_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tray_darwin_test.mm"
  LIBS pelkora::tray darwin_standins pelkora_objc
  LABELS darwin)
set_tests_properties(tray_darwin_test PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-gnustep.supp")

# The stand-ins' own strictness: queues, retention, threads.
pelkora_add_gtest(darwin_standins_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/standins_test.mm"
  LIBS darwin_standins pelkora_objc
  LABELS darwin)
set_tests_properties(darwin_standins_test PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-gnustep.supp")
