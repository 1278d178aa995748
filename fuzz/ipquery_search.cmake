# The address searches against RE2 and inet_pton.
if(NOT TARGET PkgConfig::RE2)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
endif()

add_executable(ipquery_search_fuzz
  ipquery_search_fuzz.cpp
  "${PROJECT_SOURCE_DIR}/tests/ipquery/search_oracle.cpp")
target_link_libraries(ipquery_search_fuzz PRIVATE pelkora::ipquery PkgConfig::RE2)
target_link_options(ipquery_search_fuzz PRIVATE -fsanitize=fuzzer)
pelkora_warnings(ipquery_search_fuzz)

# New inputs go to a corpus in the build tree; the committed seeds are only read.
set(_ipquery_search_corpus "${CMAKE_CURRENT_BINARY_DIR}/ipquery_search_corpus")
file(MAKE_DIRECTORY "${_ipquery_search_corpus}")
add_test(NAME ipquery_search_fuzz
  COMMAND ipquery_search_fuzz
    -max_total_time=20 -max_len=4096 -timeout=10 -rss_limit_mb=2048
    "-dict=${CMAKE_CURRENT_SOURCE_DIR}/ipquery_search.dict"
    "-artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ipquery_search_"
    "${_ipquery_search_corpus}"
    "${CMAKE_CURRENT_SOURCE_DIR}/ipquery_search_seeds")
set_tests_properties(ipquery_search_fuzz PROPERTIES LABELS fuzz TIMEOUT 120)
