# SPDX-License-Identifier: Apache-2.0
# Fails when a file that our include directories make reachable by name could
# be found in place of a system header.
#
# Our source root and the generated folder are searched with -I, before the
# system folders, so `#include <launch.h>` inside a system header finds a
# launch.h of ours first (inside extern "C", with the wrong contents). A name
# of ours collides when it equals a system header's name as written in
# <...>: the header's path below a system folder or any folder beneath it
# (libraries add their own subfolders with -I, such as glib-2.0 or unicode).
#
# Inputs (-D), lists joined by "|": OURS (our include roots), SKIP (folders
# below them that hold no headers of ours: build trees), SYSTEM (the system
# include folders); APPLE (the committed list of Apple SDK names).
cmake_minimum_required(VERSION 3.25)

foreach(var OURS SYSTEM APPLE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
foreach(var OURS SKIP SYSTEM)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()

# Our side: header files, and files without an extension (as <string> is).
set(ours "")
foreach(root IN LISTS OURS)
  if(NOT IS_DIRECTORY "${root}")
    continue()
  endif()
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  foreach(rel IN LISTS found)
    if(rel MATCHES "(^|/)\\.")  # .git and other hidden entries
      continue()
    endif()
    set(skipped FALSE)
    foreach(skip IN LISTS SKIP)
      cmake_path(IS_PREFIX skip "${root}/${rel}" NORMALIZE inside)
      if(inside)
        set(skipped TRUE)
        break()
      endif()
    endforeach()
    if(skipped)
      continue()
    endif()
    get_filename_component(name "${rel}" NAME)
    if(name MATCHES "\\.(h|hh|hpp|hxx|inc|ipp|tcc|def)$" OR NOT name MATCHES "\\.")
      list(APPEND ours "${rel}")
    endif()
  endforeach()
endforeach()

# The system side: every path below a system folder, one per line. A name of
# ours clashes when it is a whole path there or a tail of one after a "/".
set(system_paths "\n")
foreach(dir IN LISTS SYSTEM)
  if(NOT IS_DIRECTORY "${dir}")
    continue()
  endif()
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  list(JOIN found "\n" joined)
  string(APPEND system_paths "${joined}\n")
endforeach()

file(STRINGS "${APPLE}" apple REGEX "^[^#]")
set(apple_names "|")
foreach(name IN LISTS apple)
  string(STRIP "${name}" name)
  string(APPEND apple_names "${name}|")
endforeach()

set(clashes "")
foreach(rel IN LISTS ours)
  string(FIND "${system_paths}" "\n${rel}\n" at_system)
  if(at_system EQUAL -1)
    string(FIND "${system_paths}" "/${rel}\n" at_system)
  endif()
  string(FIND "${apple_names}" "|${rel}|" at_apple)
  if(NOT at_system EQUAL -1)
    list(APPEND clashes "${rel} (a system header of that name exists)")
  elseif(NOT at_apple EQUAL -1)
    list(APPEND clashes "${rel} (Apple's SDK headers include it)")
  endif()
endforeach()

list(LENGTH ours checked)
if(clashes)
  list(JOIN clashes "\n  " text)
  message(FATAL_ERROR "headers of ours that can be found in place of a system header:\n  ${text}\n"
                      "Give them a name of Pelkora's own.")
endif()
message(STATUS "${checked} names checked, no clash")
