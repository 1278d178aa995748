# SPDX-License-Identifier: Apache-2.0
# The tool pages' own cost: a 30-hop traceroute page, every hop located in the
# default address data, and a ping page.
if(TARGET service_http AND TARGET service_default_data)
  find_package(benchmark REQUIRED)
  add_executable(service_pages_bench service_pages_bench.cpp)
  target_link_libraries(service_pages_bench PRIVATE service_http pelkora::service_data benchmark::benchmark)
  target_compile_definitions(service_pages_bench PRIVATE
    "PELKORA_DEFAULT_DATA_DIR=\"${PROJECT_BINARY_DIR}/data\"")
  add_dependencies(service_pages_bench service_default_data)
  pelkora_warnings(service_pages_bench)
endif()
