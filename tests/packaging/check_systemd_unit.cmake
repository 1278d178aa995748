# SPDX-License-Identifier: Apache-2.0
# Checks the shipped systemd unit: systemd reads every line of it without a
# complaint, and its sandbox keeps the exposure that systemd rates low.
#   cmake -DSYSTEMD_ANALYZE=... -DUNIT=... -DWORK=<folder> -P check_systemd_unit.cmake
# The program it names need not be installed here: a copy of the unit starts
# /bin/true instead, which is all that verify looks at.
cmake_minimum_required(VERSION 3.25)
file(READ "${UNIT}" text)
string(REPLACE "/usr/bin/pelkora-service" "/bin/true" text "${text}")
get_filename_component(name "${UNIT}" NAME)
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/${name}" "${text}")

execute_process(COMMAND "${SYSTEMD_ANALYZE}" verify "./${name}"
                WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Unknown keys and bad values are only warned about: any word is a failure.
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify ${name} (status ${rc}):\n${out}${err}")
endif()

# Exposure in tenths, 0 (locked down) to 100; the unit rates 1.9 today.
execute_process(COMMAND "${SYSTEMD_ANALYZE}" security --offline=true --threshold=25 "./${name}"
                WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the unit's sandbox is weaker than it was (exposure above 2.5):\n${out}${err}")
endif()

# Never a loopback listener: behind a proxy it would let every client's tool
# pages reach this host's private networks.
if(text MATCHES "--listen (127\\.|\\[::1\\]|localhost)")
  message(FATAL_ERROR "${name} listens on loopback")
endif()

# What the service must keep: a user of its own, no new privileges, a
# read-only system, and ping's one capability and no other.
foreach(line "DynamicUser=yes" "NoNewPrivileges=yes" "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes"
             "CapabilityBoundingSet=CAP_NET_RAW" "AmbientCapabilities=CAP_NET_RAW")
  string(FIND "\n${text}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name} lacks the line ${line}")
  endif()
endforeach()
