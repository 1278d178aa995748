# SPDX-License-Identifier: Apache-2.0
# Configures the project with PELKORA_SERVICE_TLS off, as the macOS bundle is
# built, and checks in CMake's dependency graph that pelkora-service links no
# OpenSSL (the bundle carries no library of its own), while a build with TLS
# does.
#   cmake -DSOURCE=... -DWORK=... -DGENERATOR=... -DCOMPILER=... -P check_service_without_tls.cmake
cmake_minimum_required(VERSION 3.25)

# The libraries pelkora-service depends on, as CMake's graph names them.
function(service_links tls out)
  set(dir "${WORK}/tls-${tls}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${dir}" -G "${GENERATOR}"
            -DCMAKE_CXX_COMPILER=${COMPILER} -DPELKORA_SERVICE_TLS=${tls}
            -DPELKORA_BUILD_TESTS=OFF -DPELKORA_BUILD_DATA=OFF
            "--graphviz=${dir}/graph/deps.dot"
    RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring with PELKORA_SERVICE_TLS=${tls} failed:\n${log}")
  endif()
  set(graph "${dir}/graph/deps.dot.pelkora-service")
  if(NOT EXISTS "${graph}")
    message(FATAL_ERROR "no dependency graph of pelkora-service (${graph})")
  endif()
  file(READ "${graph}" text)
  set(${out} "${text}" PARENT_SCOPE)
  # Without data or tests nothing runs the converter: its library is not
  # even asked for.
  if(log MATCHES "libmaxminddb" OR EXISTS "${dir}/graph/deps.dot.pelkora-mkxdb")
    message(FATAL_ERROR "without data or tests, the converter or libmaxminddb is still asked for:\n${log}")
  endif()
endfunction()

service_links(ON with)
if(NOT with MATCHES "OpenSSL::SSL")
  message(FATAL_ERROR "the check cannot see OpenSSL even with TLS on:\n${with}")
endif()
service_links(OFF without)
if(NOT without MATCHES "service_http")
  message(FATAL_ERROR "the graph without TLS does not show the server library:\n${without}")
endif()
if(without MATCHES "OpenSSL|libssl|libcrypto")
  message(FATAL_ERROR "pelkora-service links OpenSSL with PELKORA_SERVICE_TLS off:\n${without}")
endif()
file(REMOVE_RECURSE "${WORK}")
