# SPDX-License-Identifier: Apache-2.0
# Reply decoding.
find_package(nlohmann_json 3.10 REQUIRED)

pelkora_add_fuzzer(ipquery_decode_fuzz
  SOURCES ipquery_decode_fuzz.cpp
  LIBS pelkora::ipquery nlohmann_json::nlohmann_json
  DICT "${CMAKE_CURRENT_SOURCE_DIR}/ipquery_decode.dict"
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/ipquery_decode")
