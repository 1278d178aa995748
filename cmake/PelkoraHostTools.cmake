# SPDX-License-Identifier: Apache-2.0
# pelkora_host_tool(<target>): a program that the build itself runs.
#   Sets <target>_COMMAND, for the COMMAND of a custom command, and
#   <target>_DEPENDS, for its DEPENDS: the copy in PELKORA_HOST_TOOLS_DIR when
#   that is set (a cross build, or one for another architecture), else the
#   target. The target itself, where this build defines it, is then left out
#   of the default build.
#   A universal build makes the tool for this machine's architecture only:
#   it runs here, and the libraries it links (libpng) come in one
#   architecture.
function(pelkora_host_tool target)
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
