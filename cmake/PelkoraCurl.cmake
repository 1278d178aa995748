# SPDX-License-Identifier: Apache-2.0
# pelkora::curl, the libcurl every part links.
#
# On a Mac it is the SDK's (/usr/lib/libcurl.4.dylib on every Mac), found
# only in the SDK: a libcurl from the search paths (Homebrew's, which
# scripts/deps-brew.txt installs) would make a bundle that loads a library
# from outside the system, and that does not run on a Mac without it.
# Elsewhere it is the system's, as find_package finds it.
if(TARGET pelkora::curl)
  return()
endif()
add_library(pelkora_curl INTERFACE)
add_library(pelkora::curl ALIAS pelkora_curl)
if(APPLE)
  if(NOT PELKORA_SDK_CURL)
    set(_sdk "${CMAKE_OSX_SYSROOT}")
    if(NOT IS_ABSOLUTE "${_sdk}")
      if(NOT _sdk)
        set(_sdk macosx)
      endif()
      execute_process(COMMAND xcrun --sdk "${_sdk}" --show-sdk-path
                      OUTPUT_VARIABLE _sdk OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "no macOS SDK (xcrun --show-sdk-path failed)")
      endif()
    endif()
    find_library(PELKORA_SDK_CURL NAMES curl PATHS "${_sdk}/usr/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT PELKORA_SDK_CURL)
      message(FATAL_ERROR "no libcurl in the macOS SDK (${_sdk}/usr/lib)")
    endif()
  endif()
  target_link_libraries(pelkora_curl INTERFACE "${PELKORA_SDK_CURL}")
else()
  find_package(CURL REQUIRED)
  target_link_libraries(pelkora_curl INTERFACE CURL::libcurl)
endif()
