# SPDX-License-Identifier: Apache-2.0
# The address searches against RE2 on large generated texts.
find_package(benchmark REQUIRED)
if(NOT TARGET PkgConfig::RE2)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
endif()

add_executable(ipquery_search_bench
  ipquery_search_bench.cpp
  "${PROJECT_SOURCE_DIR}/tests/ipquery/search_oracle.cpp")
target_link_libraries(ipquery_search_bench PRIVATE pelkora::ipquery PkgConfig::RE2 benchmark::benchmark)
pelkora_warnings(ipquery_search_bench)
