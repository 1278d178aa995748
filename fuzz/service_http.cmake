# SPDX-License-Identifier: Apache-2.0
# The request router and the personal service's gate (Host, key, fetch
# site). The fuzz build leaves the service out, and clang 14 cannot build its
# coroutine server with the fuzzer's coverage, so only the router's and the
# gate's sources are built here: plain C++ without networking.
if(NOT TARGET service_tools)
  if(NOT TARGET service_probe)
    add_subdirectory("${PROJECT_SOURCE_DIR}/service/probe" "${PROJECT_BINARY_DIR}/service/probe" EXCLUDE_FROM_ALL)
  endif()
  if(NOT TARGET service_kernel)
    add_subdirectory("${PROJECT_SOURCE_DIR}/service/kernel" "${PROJECT_BINARY_DIR}/service/kernel" EXCLUDE_FROM_ALL)
  endif()
  add_subdirectory("${PROJECT_SOURCE_DIR}/service/tools" "${PROJECT_BINARY_DIR}/service/tools" EXCLUDE_FROM_ALL)
endif()
add_library(fuzz_service_http_rules STATIC
  "${PROJECT_SOURCE_DIR}/service/http/routes.cpp"
  "${PROJECT_SOURCE_DIR}/service/http/target_text.cpp"
  "${PROJECT_SOURCE_DIR}/service/http/guard.cpp")
target_link_libraries(fuzz_service_http_rules PUBLIC pelkora::common pelkora::address service_tools service_tools_parse
                                              PRIVATE pelkora::random_key)
target_compile_definitions(fuzz_service_http_rules PUBLIC PELKORA_SERVICE_TLS=$<BOOL:${PELKORA_SERVICE_TLS}>)
if(PELKORA_SERVICE_TLS)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(fuzz_service_http_rules PRIVATE OpenSSL::Crypto)
endif()
pelkora_warnings(fuzz_service_http_rules)

pelkora_add_fuzzer(service_route_fuzz
  SOURCES service_route_fuzz.cpp
  LIBS fuzz_service_http_rules
  DICT "${CMAKE_CURRENT_SOURCE_DIR}/service_route.dict"
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/service_route"
  SECONDS 10)

pelkora_add_fuzzer(service_host_fuzz
  SOURCES service_host_fuzz.cpp
  LIBS fuzz_service_http_rules
  DICT "${CMAKE_CURRENT_SOURCE_DIR}/service_host.dict"
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/service_host"
  SECONDS 10)
