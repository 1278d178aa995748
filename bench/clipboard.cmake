# SPDX-License-Identifier: Apache-2.0
# The watcher's tick: idle, and with a new 1 MB text.
find_package(benchmark REQUIRED)
add_executable(clipboard_bench clipboard_bench.cpp)
target_link_libraries(clipboard_bench PRIVATE pelkora::clipboard_core benchmark::benchmark)
pelkora_warnings(clipboard_bench)
