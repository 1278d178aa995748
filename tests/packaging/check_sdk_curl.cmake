# SPDX-License-Identifier: Apache-2.0
# Configures the whole tree as a Mac build would be (Darwin, never built),
# with a stand-in SDK and, ahead of it on every search path, a stand-in
# Homebrew prefix that holds a libcurl of its own and its CMake package.
# Pelkora must link the SDK's libcurl all the same.
#   cmake -DSOURCE=... -DWORK=... -DCC=... -DCXX=... -DLIBARCH=... -P check_sdk_curl.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
set(sdk "${WORK}/sdk")
set(brew "${WORK}/homebrew")
file(WRITE "${sdk}/usr/lib/libcurl.tbd" "--- !tapi-tbd\ninstall-name: '/usr/lib/libcurl.4.dylib'\n...\n")
file(WRITE "${brew}/lib/libcurl.4.dylib" "")
file(WRITE "${brew}/lib/libcurl.dylib" "")
file(WRITE "${brew}/include/curl/curl.h" "")
file(WRITE "${brew}/lib/cmake/CURL/CURLConfig.cmake"
     "add_library(CURL::libcurl SHARED IMPORTED)\n"
     "set_target_properties(CURL::libcurl PROPERTIES IMPORTED_LOCATION \"${brew}/lib/libcurl.4.dylib\"\n"
     "  INTERFACE_INCLUDE_DIRECTORIES \"${brew}/include\")\n")
file(WRITE "${brew}/lib/cmake/CURL/CURLConfigVersion.cmake"
     "set(PACKAGE_VERSION 8.11.0)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
file(WRITE "${WORK}/darwin.cmake"
     "set(CMAKE_SYSTEM_NAME Darwin)\n"
     "set(CMAKE_SYSTEM_PROCESSOR arm64)\n"
     "set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)\n"
     "set(CMAKE_C_COMPILER \"${CC}\")\n"
     "set(CMAKE_CXX_COMPILER \"${CXX}\")\n"
     "set(CMAKE_OBJCXX_COMPILER \"${CXX}\")\n"
     "set(CMAKE_INSTALL_NAME_TOOL /bin/true)\n"
     "set(CMAKE_LIBRARY_ARCHITECTURE \"${LIBARCH}\")\n")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/build" -G Ninja --toolchain "${WORK}/darwin.cmake"
          -DPELKORA_PLATFORM=darwin -DPELKORA_SERVICE_TLS=OFF -DPELKORA_BUILD_TESTS=OFF -DPELKORA_BUILD_DATA=OFF
          -DPELKORA_MACOS_SIGN=OFF "-DCMAKE_OSX_SYSROOT=${sdk}" "-DCMAKE_PREFIX_PATH=${brew}"
          "-DCMAKE_LIBRARY_PATH=${brew}/lib" "-DCMAKE_INCLUDE_PATH=${brew}/include"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring as a Mac build failed:\n${out}\n${err}")
endif()
file(READ "${WORK}/build/build.ninja" ninja)
# The executable's link step and the libraries it names.
string(REGEX MATCH "build [^\n]*Pelkora\\.app/Contents/MacOS/Pelkora: [^\n]*\n([ ]+[^\n]*\n)*" link "${ninja}")
if(NOT link)
  message(FATAL_ERROR "no link step for Pelkora.app/Contents/MacOS/Pelkora in build.ninja")
endif()
set(failures "")
string(FIND "${link}" "${sdk}/usr/lib/libcurl.tbd" at)
if(at LESS 0)
  string(APPEND failures "Pelkora does not link the SDK's libcurl\n")
endif()
string(FIND "${ninja}" "${brew}" at)
if(NOT at LESS 0)
  string(APPEND failures "the build names the Homebrew prefix\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}link step:\n${link}")
endif()
