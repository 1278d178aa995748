# SPDX-License-Identifier: Apache-2.0
# The Windows build (cross, with mingw-w64), and its tests under Wine.
#
# Header-only libraries come from Debian's own headers, through a folder of
# links to them: putting /usr/include on the search path would give the
# cross compiler the host's C library headers too.
#   nlohmann_json::nlohmann_json  nlohmann/json
#   pelkora_windows_headers        Boost (Asio, Beast), for the service
# Tests run under Wine (CMAKE_CROSSCOMPILING_EMULATOR), in a prefix inside
# this build folder, PELKORA_WINEPREFIX; scripts/test-windows starts the
# Wine session that makes them fast.
set(PELKORA_WINDOWS_HEADERS "${PROJECT_BINARY_DIR}/windows-headers")
file(MAKE_DIRECTORY "${PELKORA_WINDOWS_HEADERS}")
foreach(_dir nlohmann boost)
  if(EXISTS "/usr/include/${_dir}" AND NOT EXISTS "${PELKORA_WINDOWS_HEADERS}/${_dir}")
    file(CREATE_LINK "/usr/include/${_dir}" "${PELKORA_WINDOWS_HEADERS}/${_dir}" SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS "${PELKORA_WINDOWS_HEADERS}/nlohmann/json.hpp")
  message(FATAL_ERROR "nlohmann/json's headers are needed (Debian: nlohmann-json3-dev)")
endif()

# find_package(nlohmann_json) answered from the links above.
set(_config "${PROJECT_BINARY_DIR}/windows-config/nlohmann_json")
file(WRITE "${_config}/nlohmann_jsonConfig.cmake"
     "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
     "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
     "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
     "    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES \"${PELKORA_WINDOWS_HEADERS}\"\n"
     "    INTERFACE_INCLUDE_DIRECTORIES \"${PELKORA_WINDOWS_HEADERS}\")\n"
     "endif()\n")
file(STRINGS /usr/include/nlohmann/detail/abi_macros.hpp _v REGEX "define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE ".*MAJOR ([0-9]+).*MINOR ([0-9]+).*PATCH ([0-9]+).*" "\\1.\\2.\\3" _v "${_v}")
file(WRITE "${_config}/nlohmann_jsonConfigVersion.cmake"
     "set(PACKAGE_VERSION ${_v})\n"
     "if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
     "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
     "else()\n"
     "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
     "endif()\n")
set(nlohmann_json_DIR "${_config}" CACHE PATH "nlohmann_json, from the folder of links" FORCE)

add_library(pelkora_windows_headers INTERFACE)
target_include_directories(pelkora_windows_headers SYSTEM INTERFACE "${PELKORA_WINDOWS_HEADERS}")

# Every target: Unicode Win32, Windows 10's API, and windows.h without the
# min and max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# POSIX's stream locks under the names the Windows C library gives them.
add_compile_definitions(flockfile=_lock_file funlockfile=_unlock_file)

set(PELKORA_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix" CACHE PATH "The Wine prefix the tests run in")
find_program(PELKORA_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PELKORA_WINE64 wine64)
if(PELKORA_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  if(NOT PELKORA_WINE64)
    message(FATAL_ERROR "the tests run under Wine: install wine64 (scripts/install-deps)")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env "WINEPREFIX=${PELKORA_WINEPREFIX}" WINEDEBUG=-all "${PELKORA_WINE64}")
endif()
