# SPDX-License-Identifier: Apache-2.0
# The lookup: reply decoding, and the client against a real HTTPS service on loopback.
find_package(nlohmann_json 3.10 REQUIRED)

pelkora_add_gtest(ipquery_decode_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp"
  LIBS pelkora::ipquery
  LABELS unit)

if(PELKORA_PLATFORM STREQUAL "windows")
  # The WinHTTP client against a loopback service: tests/windows.
  return()
endif()

pelkora_add_gtest(ipquery_lookup_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/lookup_test.cpp"
  LIBS pelkora::ipquery pelkora_test_ipservice nlohmann_json::nlohmann_json)

pelkora_add_gtest(ipquery_lookup_concurrent_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/lookup_concurrent_test.cpp"
  LIBS pelkora::ipquery pelkora_test_ipservice nlohmann_json::nlohmann_json
  LABELS concurrent)

# The same client with the scheme restriction set through the bit-mask options,
# the form used where the libcurl that runs predates the string options (the
# system libraries of macOS 11 and 12). Its key cases run against the same
# service: https is used, http is refused as a redirect target and as a base
# unless it is a loopback one, below which redirects stay.
add_library(ipquery_protocol_bitmasks STATIC
  "${PROJECT_SOURCE_DIR}/ipquery/base_url.cpp"
  "${PROJECT_SOURCE_DIR}/ipquery/decode.cpp"
  "${PROJECT_SOURCE_DIR}/ipquery/lookup.cpp")
target_compile_definitions(ipquery_protocol_bitmasks PRIVATE PELKORA_CURL_PROTOCOL_BITMASKS)
target_link_libraries(ipquery_protocol_bitmasks
  PUBLIC pelkora::common pelkora::address
  PRIVATE pelkora::curl nlohmann_json::nlohmann_json Threads::Threads)
pelkora_warnings(ipquery_protocol_bitmasks)

pelkora_add_gtest(ipquery_lookup_bitmask_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/lookup_test.cpp"
  LIBS ipquery_protocol_bitmasks pelkora_test_ipservice nlohmann_json::nlohmann_json)
set_tests_properties(ipquery_lookup_bitmask_test PROPERTIES ENVIRONMENT
  "GTEST_FILTER=Lookup.SendsOneBareGetWithTheAddressUnescaped:Lookup.FollowsNineRedirectsInARowAndFailsAtTheTenth:Lookup.RefusesRedirectsToOtherSchemes:Lookup.PlainHttpOnlyForALoopbackBase:Lookup.RedirectsBelowAPlainLoopbackBaseStayBelowIt")
