# SPDX-License-Identifier: Apache-2.0
# pelkora_objc: what every Objective-C++ target links against.
#   darwin:       the system frameworks, manual reference counting (no ARC).
#   darwin-check: GNUstep Foundation with the GCC Objective-C runtime, plus our
#                 stand-ins for the Apple-only classes (darwin-standins/).
add_library(pelkora_objc INTERFACE)
if(PELKORA_PLATFORM STREQUAL "darwin")
  target_compile_options(pelkora_objc INTERFACE "$<$<COMPILE_LANGUAGE:OBJCXX>:-fno-objc-arc>")
  target_link_libraries(pelkora_objc INTERFACE
    "-framework Foundation" "-framework AppKit" "-framework UserNotifications" "-framework ServiceManagement")
else()
  find_program(GNUSTEP_CONFIG gnustep-config REQUIRED)
  execute_process(COMMAND "${GNUSTEP_CONFIG}" --variable=GNUSTEP_SYSTEM_HEADERS
                  OUTPUT_VARIABLE _gs_headers OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _gs_headers OR NOT EXISTS "${_gs_headers}/Foundation")
    set(_gs_headers /usr/include/GNUstep)
  endif()
  # GNUstep's headers want GCC's own intrinsic headers next to clang's.
  execute_process(COMMAND gcc -print-file-name=include
                  OUTPUT_VARIABLE _gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_library(GNUSTEP_BASE_LIB gnustep-base REQUIRED)
  # Debian keeps GCC's Objective-C runtime beside GCC itself.
  execute_process(COMMAND gcc -print-file-name=libobjc.so
                  OUTPUT_VARIABLE _gcc_libobjc OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_gcc_libdir "${_gcc_libobjc}" DIRECTORY)
  find_library(OBJC_LIB objc HINTS "${_gcc_libdir}" REQUIRED)
  find_library(BLOCKS_RUNTIME_LIB BlocksRuntime REQUIRED)
  target_include_directories(pelkora_objc SYSTEM INTERFACE
    "${PROJECT_SOURCE_DIR}/darwin-standins"
    "${_gs_headers}"
    "${_gcc_include}")
  target_compile_definitions(pelkora_objc INTERFACE
    GNUSTEP GNUSTEP_BASE_LIBRARY=1 GNU_RUNTIME=1 _NATIVE_OBJC_EXCEPTIONS PELKORA_DARWIN_CHECK=1)
  target_compile_options(pelkora_objc INTERFACE
    "$<$<COMPILE_LANGUAGE:OBJCXX>:-fblocks;-fobjc-runtime=gcc;-fobjc-exceptions;-fexceptions;-fconstant-string-class=NSConstantString;-Wno-import>")
  # The blocks runtime comes first: gnustep-base carries a blocks runtime of
  # its own that crashes on the blocks clang makes, and the first library to
  # define _Block_copy and _NSConcreteStackBlock wins.
  target_link_libraries(pelkora_objc INTERFACE
    ${BLOCKS_RUNTIME_LIB} ${GNUSTEP_BASE_LIB} ${OBJC_LIB} Threads::Threads)
endif()
