# SPDX-License-Identifier: Apache-2.0
# pelkora_host_tool(<target> [HOST_LIBS <lib>...]): a program that the build itself runs.
#   Sets <target>_COMMAND, for the COMMAND of a custom command, and
#   <target>_DEPENDS, for its DEPENDS: the copy in PELKORA_HOST_TOOLS_DIR when
#   that is set (a cross build, or one for another architecture), else the
#   target. The target itself, where this build defines it, is then left out
#   of the default build.
#   The Windows build (cross, from Linux) with no such folder compiles the
#   target's sources with this machine's c++, linking HOST_LIBS.
#   A universal build makes the tool for this machine's architecture only:
#   it runs here, and the libraries it links (libpng) come in one
#   architecture.
function(pelkora_host_tool target)
  cmake_parse_arguments(H "" "" "HOST_LIBS" ${ARGN})
  if(PELKORA_PLATFORM STREQUAL "windows" AND NOT PELKORA_HOST_TOOLS_DIR AND TARGET ${target})
    find_program(PELKORA_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    get_target_property(sources ${target} SOURCES)
    list(TRANSFORM sources PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    list(TRANSFORM H_HOST_LIBS PREPEND "-l")
    set(tool "${PROJECT_BINARY_DIR}/host-tools/${target}")
    add_custom_command(
      OUTPUT "${tool}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/host-tools"
      COMMAND "${PELKORA_HOST_CXX}" -std=c++20 -O1 -o "${tool}" ${sources} ${H_HOST_LIBS}
      DEPENDS ${sources}
      COMMENT "Building ${target} for this machine"
      VERBATIM)
    add_custom_target(${target}_host DEPENDS "${tool}")
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    set(${target}_COMMAND "${tool}" PARENT_SCOPE)
    set(${target}_DEPENDS "${tool}" ${target}_host PARENT_SCOPE)
    return()
  endif()
  if(PELKORA_HOST_TOOLS_DIR)
    set(tool "${PELKORA_HOST_TOOLS_DIR}/${target}")
    if(NOT EXISTS "${tool}")
      message(FATAL_ERROR "PELKORA_HOST_TOOLS_DIR is set, but ${tool} is not there: "
                          "build ${target} for this machine first (for example with the release preset)")
    endif()
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
    set(${target}_COMMAND "${tool}" PARENT_SCOPE)
    set(${target}_DEPENDS "${tool}" PARENT_SCOPE)
    return()
  endif()
  list(LENGTH CMAKE_OSX_ARCHITECTURES arch_count)
  if(APPLE AND arch_count GREATER 1)
    set_target_properties(${target} PROPERTIES OSX_ARCHITECTURES "${CMAKE_HOST_SYSTEM_PROCESSOR}")
  endif()
  set(${target}_COMMAND ${target} PARENT_SCOPE)
  set(${target}_DEPENDS ${target} PARENT_SCOPE)
endfunction()
