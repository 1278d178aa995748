# SPDX-License-Identifier: Apache-2.0
# The converter's CSV readers (country and AS lists). The fuzz build leaves
# the service out; only its data library is built here.
if(NOT TARGET service_data)
  add_subdirectory("${PROJECT_SOURCE_DIR}/service/data" "${PROJECT_BINARY_DIR}/service/data" EXCLUDE_FROM_ALL)
endif()

pelkora_add_fuzzer(service_csv_fuzz
  SOURCES service_csv_fuzz.cpp
  LIBS service_data_mkxdb
  DICT "${CMAKE_CURRENT_SOURCE_DIR}/service_csv.dict"
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/service_csv"
  SECONDS 10)
