# SPDX-License-Identifier: Apache-2.0
# Lookups in the default address data, in memory.
if(TARGET service_data AND TARGET service_default_data)
  find_package(benchmark REQUIRED)
  add_executable(service_data_bench service_data_bench.cpp)
  target_link_libraries(service_data_bench PRIVATE pelkora::service_data benchmark::benchmark)
  target_compile_definitions(service_data_bench PRIVATE
    "PELKORA_DEFAULT_DATA_DIR=\"${PROJECT_BINARY_DIR}/data\"")
  add_dependencies(service_data_bench service_default_data)
  pelkora_warnings(service_data_bench)
endif()
