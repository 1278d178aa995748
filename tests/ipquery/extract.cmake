# SPDX-License-Identifier: Apache-2.0
# Address search, parser and private ranges.
# The searches are checked against RE2, which the system builds with its own
# C++ library: a build against another one (clang with libc++) cannot link it.
# There is no RE2 built for Windows in Debian.
if(PELKORA_PLATFORM STREQUAL "windows")
  set(_re2_default OFF)
else()
  set(_re2_default ON)
endif()
option(PELKORA_RE2_ORACLE "Check the address searches against the system's RE2" ${_re2_default})
if(PELKORA_RE2_ORACLE)
  if(NOT TARGET PkgConfig::RE2)
    pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
  endif()

  pelkora_add_gtest(ipquery_extract_test
    SOURCES
      extract_test.cpp
      extract_corpus_test.cpp
      search_oracle.cpp
    LIBS pelkora::ipquery PkgConfig::RE2
    LABELS unit)
endif()

pelkora_add_gtest(ipquery_extract_concurrent_test
  SOURCES extract_concurrent_test.cpp
  LIBS pelkora::ipquery
  LABELS "unit;concurrent")
