# SPDX-License-Identifier: Apache-2.0
# The address searches against RE2 and inet_pton.
if(NOT TARGET PkgConfig::RE2)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
endif()

pelkora_add_fuzzer(ipquery_search_fuzz
  SOURCES ipquery_search_fuzz.cpp "${PROJECT_SOURCE_DIR}/tests/ipquery/search_oracle.cpp"
  LIBS pelkora::ipquery PkgConfig::RE2
  DICT "${CMAKE_CURRENT_SOURCE_DIR}/ipquery_search.dict"
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/ipquery_search_seeds")
