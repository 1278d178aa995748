# SPDX-License-Identifier: Apache-2.0
# The program as it ships, end to end: the release build of pelkora with its
# default web base, the pelkora-service beside it and the bundled data. Run by
# the `product` preset.
find_program(PELKORA_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PELKORA_SYSTEM_PYTHON)
  message(FATAL_ERROR "the product tests need /usr/bin/python3 (with python3-gi and python3-dbusmock)")
endif()
set(_product_dir "${CMAKE_BINARY_DIR}/product")
add_test(NAME product_e2e
         COMMAND "${PROJECT_SOURCE_DIR}/tests/support/with-desktop" "${PELKORA_SYSTEM_PYTHON}"
                 "${CMAKE_CURRENT_LIST_DIR}/product_test.py"
                 --pelkora $<TARGET_FILE:pelkora> --base "${PELKORA_WEB_BASE_URL}"
                 --workdir "${_product_dir}/sessions" --shot "${_product_dir}/ping-page.png")
# The fixed port of the default web base is the machine's: one user of it at a time.
set_tests_properties(product_e2e PROPERTIES
  LABELS "product;desktop" TIMEOUT 300 RESOURCE_LOCK pelkora_default_port)
