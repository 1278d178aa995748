# SPDX-License-Identifier: Apache-2.0
# The readers of ping, traceroute and tcping output.
if(NOT TARGET service_tools_parse)
  if(NOT TARGET service_probe)
    add_subdirectory("${PROJECT_SOURCE_DIR}/service/probe" "${PROJECT_BINARY_DIR}/service/probe" EXCLUDE_FROM_ALL)
  endif()
  if(NOT TARGET service_kernel)
    add_subdirectory("${PROJECT_SOURCE_DIR}/service/kernel" "${PROJECT_BINARY_DIR}/service/kernel" EXCLUDE_FROM_ALL)
  endif()
  add_subdirectory("${PROJECT_SOURCE_DIR}/service/tools" "${PROJECT_BINARY_DIR}/service/tools" EXCLUDE_FROM_ALL)
endif()

pelkora_add_fuzzer(service_tools_parse_fuzz
  SOURCES service_tools_parse_fuzz.cpp
  LIBS service_tools_parse
  DICT "${CMAKE_CURRENT_SOURCE_DIR}/service_tools_parse.dict"
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/service_tools_parse"
  SECONDS 10)
