# The lookup: reply decoding, and the client against a real HTTPS service on loopback.
find_package(nlohmann_json 3.10 REQUIRED)

pelkora_add_gtest(ipquery_decode_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp"
  LIBS pelkora::ipquery
  LABELS unit)

pelkora_add_gtest(ipquery_lookup_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/lookup_test.cpp"
  LIBS pelkora::ipquery pelkora_test_ipservice nlohmann_json::nlohmann_json)

pelkora_add_gtest(ipquery_lookup_concurrent_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/lookup_concurrent_test.cpp"
  LIBS pelkora::ipquery pelkora_test_ipservice nlohmann_json::nlohmann_json
  LABELS concurrent)
