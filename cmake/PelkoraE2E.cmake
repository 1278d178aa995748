# SPDX-License-Identifier: Apache-2.0
# The end-to-end build (PELKORA_E2E=ON): the real program with its web base on a
# loopback HTTPS service that the end-to-end tests run (tests/e2e), and that
# service's own CA as the only one it trusts.
#
#   PELKORA_E2E_PORT  the service's port, part of the web base. Picked once,
#                     free at configure time and outside the ephemeral port
#                     range; set it to choose another.
#   the CA            <build>/e2e/tls/ca.pem, made afresh by every test run
#                     (its certificates last two days).
# Included before the web base and CA settings are read, which it overrides.
find_program(PELKORA_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PELKORA_SYSTEM_PYTHON)
  message(FATAL_ERROR "PELKORA_E2E needs /usr/bin/python3 (with python3-gi and python3-dbusmock)")
endif()

if(NOT PELKORA_E2E_PORT)
  execute_process(COMMAND "${PELKORA_SYSTEM_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/free_port.py"
                  OUTPUT_VARIABLE _port OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _port MATCHES "^[0-9]+$")
    message(FATAL_ERROR "PELKORA_E2E: no free loopback port found; set PELKORA_E2E_PORT")
  endif()
  set(PELKORA_E2E_PORT "${_port}" CACHE STRING "Loopback port of the end-to-end tests' web service" FORCE)
endif()
if(NOT PELKORA_E2E_PORT MATCHES "^[0-9]+$" OR PELKORA_E2E_PORT LESS 1 OR PELKORA_E2E_PORT GREATER 65535)
  message(FATAL_ERROR "PELKORA_E2E_PORT must be a port number, got '${PELKORA_E2E_PORT}'")
endif()

set(PELKORA_E2E_TLS_DIR "${CMAKE_BINARY_DIR}/e2e/tls")
set(PELKORA_WEB_BASE_URL "https://127.0.0.1:${PELKORA_E2E_PORT}/" CACHE STRING
    "Base URL of the lookup service (https, ends in /)" FORCE)
set(PELKORA_CA_FILE "${PELKORA_E2E_TLS_DIR}/ca.pem" CACHE STRING
    "PEM bundle to verify the web service against (empty: system roots)" FORCE)
message(STATUS "End-to-end build: web base ${PELKORA_WEB_BASE_URL}, CA ${PELKORA_CA_FILE}")
