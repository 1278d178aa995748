// SPDX-License-Identifier: Apache-2.0
// Both address searches, the parser and the private tests on arbitrary
// bytes, against RE2 running the regular expressions and inet_pton. Any
// difference stops the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/ipquery/search_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::string diff = ipquery::oracle::compareWithReference(text); !diff.empty()) {
    std::fprintf(stderr, "mismatch: %s\ntext: %s\n", diff.c_str(), ipquery::oracle::escaped(text).c_str());
    std::abort();
  }
  return 0;
}
