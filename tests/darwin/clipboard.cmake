# SPDX-License-Identifier: Apache-2.0
# The clipboard's macOS natives and the watcher over them, against the
# stand-in pasteboard. GNUstep is built without frame pointers: full unwinding
# lets the suppressions see the runtime's frames.
pelkora_add_gtest(clipboard_darwin_test
  SOURCES clipboard_darwin_test.mm
  LIBS pelkora::clipboard darwin_standins
  LABELS darwin)
set_tests_properties(clipboard_darwin_test PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-gnustep.supp")
