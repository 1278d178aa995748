# The clipboard's macOS natives and the watcher over them, against the
# stand-in pasteboard.
pelkora_add_gtest(clipboard_darwin_test
  SOURCES clipboard_darwin_test.mm
  LIBS pelkora::clipboard darwin_standins
  LABELS darwin)
# GNUstep is built without frame pointers: only the full unwinder sees the
# runtime's frames that the suppressions name.
set_property(TEST clipboard_darwin_test APPEND PROPERTY ENVIRONMENT
             "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/clipboard_lsan.supp"
             "ASAN_OPTIONS=fast_unwind_on_malloc=0")
