# SPDX-License-Identifier: Apache-2.0
# pelkora_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [DESKTOP] [TIMEOUT s])
#
# A GoogleTest binary registered with CTest. Labels in use:
#   unit        fast, no outside parts
#   concurrent  exercises threads; the tsan preset runs exactly these
#   desktop     needs X and a session bus: the binary runs under
#               tests/support/with-desktop (Xvfb and a private dbus-daemon)
#   darwin      the macOS sources, in the darwin-check build
#   e2e         the real program end to end
#   root        runs as root (network namespaces); skips under another user,
#               so `ctest -LE root` leaves such tests out there
#   nginx       starts nginx (nginx-light) in front of the service
if(PELKORA_PLATFORM STREQUAL "windows" AND NOT TARGET pelkora_windows_test_main)
  # A main that turns a crash into exit code 70 (tests/support/windows_test_main.cpp).
  add_library(pelkora_windows_test_main STATIC "${PROJECT_SOURCE_DIR}/tests/support/windows_test_main.cpp")
  target_link_libraries(pelkora_windows_test_main PUBLIC GTest::gtest)
  pelkora_warnings(pelkora_windows_test_main)
endif()

function(pelkora_add_gtest name)
  cmake_parse_arguments(T "DESKTOP" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(PELKORA_PLATFORM STREQUAL "windows")
    set(_main pelkora_windows_test_main)
  else()
    set(_main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${_main} Threads::Threads)
  pelkora_warnings(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # One CTest test per binary: its cases share one process (and, for desktop
  # tests, one X server and bus).
  if(T_DESKTOP)
    add_test(NAME ${name}
             COMMAND "${PROJECT_SOURCE_DIR}/tests/support/with-desktop" $<TARGET_FILE:${name}>)
    list(APPEND T_LABELS desktop)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_DESKTOP)
    # The toolkit's libraries keep some allocations for the life of the process.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
  endif()
endfunction()
