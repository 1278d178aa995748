# Reply decoding under libFuzzer, run for a short, bounded time by the tests.
find_package(nlohmann_json 3.10 REQUIRED)

add_executable(ipquery_decode_fuzz "${CMAKE_CURRENT_LIST_DIR}/ipquery_decode_fuzz.cpp")
target_link_libraries(ipquery_decode_fuzz PRIVATE pelkora::ipquery nlohmann_json::nlohmann_json)
target_link_options(ipquery_decode_fuzz PRIVATE -fsanitize=fuzzer)
pelkora_warnings(ipquery_decode_fuzz)

# New inputs go to the build tree; the committed seeds are only read.
set(_ipquery_decode_corpus "${CMAKE_CURRENT_BINARY_DIR}/corpus/ipquery_decode")
file(MAKE_DIRECTORY "${_ipquery_decode_corpus}")
add_test(NAME ipquery_decode_fuzz
         COMMAND ipquery_decode_fuzz -max_total_time=20 -max_len=4096 -timeout=10
                 "-dict=${CMAKE_CURRENT_LIST_DIR}/ipquery_decode.dict"
                 "${_ipquery_decode_corpus}" "${CMAKE_CURRENT_LIST_DIR}/corpus/ipquery_decode")
set_tests_properties(ipquery_decode_fuzz PROPERTIES LABELS fuzz TIMEOUT 180)
