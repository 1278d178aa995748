# SPDX-License-Identifier: Apache-2.0
# Checks that `PROGRAM --version` prints "NAME VERSION" and ends with status 0
# in an environment with no display, no session bus and, where unshare can
# make one, a network namespace of its own with no interface up: the version
# must need neither.
#   cmake -DPROGRAM=... -DNAME=... -DVERSION=... [-DUNSHARE=...] [-DEXTRA_ENV=VAR=VALUE] -P check_version.cmake
cmake_minimum_required(VERSION 3.25)
set(argv "")
if(UNSHARE)
  list(APPEND argv "${UNSHARE}" --user --map-root-user --net --)
endif()
# env -i: no DISPLAY, WAYLAND_DISPLAY or DBUS_SESSION_BUS_ADDRESS is passed on.
list(APPEND argv env -i PATH=/usr/bin:/bin ${EXTRA_ENV} "${PROGRAM}" --version)
execute_process(COMMAND ${argv}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} --version ended with ${rc}\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT out STREQUAL "${NAME} ${VERSION}\n")
  message(FATAL_ERROR "${PROGRAM} --version printed '${out}', want '${NAME} ${VERSION}\\n'\nstderr: ${err}")
endif()
message(STATUS "${PROGRAM} --version: ${out}")
