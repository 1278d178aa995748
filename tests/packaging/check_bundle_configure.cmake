# SPDX-License-Identifier: Apache-2.0
# Configures tests/packaging/bundle as a Mac build without signing and checks
# that the bundle's deferred steps ran for the right target: the service and
# its data are copied in, the bundle is checked after the build, and the
# build says that it signs nothing.
#   cmake -DSOURCE=... -DWORK=... -DCMAKE_DIR=... -DGENERATOR=... -P check_bundle_configure.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G "${GENERATOR}"
          -DPELKORA_CMAKE_DIR=${CMAKE_DIR} -DPELKORA_MACOS_SIGN=OFF -DPELKORA_MACOS_ARCHIVE=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring failed:\n${out}\n${err}")
endif()
set(failures "")
foreach(line
    "Pelkora.app: pelkora with pelkora-service and its data"
    "Pelkora.app is not signed (PELKORA_MACOS_SIGN is OFF)"
    "Pelkora.app is checked after every build (architectures, system libraries)"
    "No Pelkora-1.2.3.zip: it is made only of a signed bundle")
  string(FIND "${out}" "${line}" at)
  if(at LESS 0)
    string(APPEND failures "missing status line: ${line}\n")
  endif()
endforeach()
file(GLOB_RECURSE build_files "${WORK}/build.ninja" "${WORK}/Makefile" "${WORK}/*/build.make")
set(steps "")
foreach(f IN LISTS build_files)
  file(READ "${f}" text)
  string(APPEND steps "${text}")
endforeach()
# The service beside Pelkora after linking it; the data in Resources by a
# step of its own that the data files drive (new data alone makes a new
# copy), which Pelkora's link waits for, so the signature covers it.
if(NOT steps MATCHES "-E copy [^\n]*/pelkora-service [^\n]*/pelkora-service")
  string(APPEND failures "the build does not copy the service into the bundle\n")
endif()
if(NOT steps MATCHES "data\\.stamp[^\n]*: CUSTOM_COMMAND [^\n]*data/ipv4\\.xdb[^\n]*\n[^\n]*copy_directory [^\n]*/data [^\n]*/\\.\\./Resources/data")
  string(APPEND failures "the data is not copied by a step that depends on the data files\n")
endif()
if(NOT steps MATCHES "build [^\n]*Pelkora: [^\n]*\\| [^\n]*bundle/data\\.stamp")
  string(APPEND failures "Pelkora is not linked again (and signed) after new data\n")
endif()
# The bundle that ships is checked as the bundle test checks a test build.
if(NOT steps MATCHES "-DBUNDLE=[^\n]*-DEXECUTABLE=Pelkora[^\n]*-P [^\n]*/check_bundle_macho\\.cmake")
  string(APPEND failures "the build does not check the bundle after building it\n")
endif()
string(FIND "${steps}" "codesign" at)
if(NOT at LESS 0)
  string(APPEND failures "the build signs although signing is off\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}\nconfigure output:\n${out}\n${err}")
endif()
