# SPDX-License-Identifier: Apache-2.0
# pelkora_platform_library(<name>
#     [SOURCES <file>...]                 built on every platform
#     LINUX <file>... [LINUX_PACKAGES <PREFIX>=<module>...] [LINUX_LIBS <target>...]
#     DARWIN <file>...                    Objective-C++ and the system's frameworks
#     [WINDOWS <file>... [WINDOWS_LIBS <library>...]]  Win32, and its import libraries
#     [PUBLIC <target>...])               what users of the library get too
#
# A part's platform library: the thin files that call the platform, beside the
# part's portable core, as the target <name> and its alias pelkora::<name>.
# On Linux each LINUX_PACKAGES entry is looked up with pkg-config as the
# (global) target PkgConfig::<PREFIX> and linked privately, with LINUX_LIBS.
# The DARWIN files build for macOS, and in the darwin-check build against
# GNUstep and our stand-ins. The WINDOWS files build with mingw-w64; a part
# that has none yet has no platform library on Windows.
function(pelkora_platform_library name)
  cmake_parse_arguments(P "" "" "SOURCES;LINUX;LINUX_PACKAGES;LINUX_LIBS;DARWIN;WINDOWS;WINDOWS_LIBS;PUBLIC" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pelkora_platform_library(${name}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  if(PELKORA_PLATFORM STREQUAL "linux")
    add_library(${name} ${P_SOURCES} ${P_LINUX})
    foreach(package IN LISTS P_LINUX_PACKAGES)
      if(NOT package MATCHES "^([A-Za-z0-9_]+)=(.+)$")
        message(FATAL_ERROR "pelkora_platform_library(${name}): LINUX_PACKAGES takes PREFIX=module, got '${package}'")
      endif()
      set(prefix "${CMAKE_MATCH_1}")
      pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL "${CMAKE_MATCH_2}")
      target_link_libraries(${name} PRIVATE PkgConfig::${prefix})
    endforeach()
    target_link_libraries(${name} PRIVATE ${P_LINUX_LIBS})
  elseif(PELKORA_PLATFORM STREQUAL "windows")
    if(NOT P_WINDOWS)
      return()
    endif()
    add_library(${name} ${P_SOURCES} ${P_WINDOWS})
    target_link_libraries(${name} PRIVATE ${P_WINDOWS_LIBS})
  else()
    add_library(${name} ${P_SOURCES} ${P_DARWIN})
    target_link_libraries(${name} PRIVATE pelkora_objc)
    if(PELKORA_PLATFORM STREQUAL "darwin-check")
      # The Apple-only classes come from our stand-ins there.
      target_link_libraries(${name} PRIVATE darwin_standins)
    endif()
  endif()
  add_library(pelkora::${name} ALIAS ${name})
  target_link_libraries(${name} PUBLIC ${P_PUBLIC})
  pelkora_warnings(${name})
endfunction()
