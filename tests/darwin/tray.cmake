# The macOS tray, run against GNUstep and the AppKit stand-ins.
pelkora_add_gtest(tray_darwin_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tray_darwin_test.mm"
  LIBS pelkora::tray darwin_standins pelkora_objc
  LABELS darwin
  TIMEOUT 120)
