// SPDX-License-Identifier: Apache-2.0
// The default address data the build wrote, opened once per benchmark
// program. A bench target that includes this defines PELKORA_DEFAULT_DATA_DIR.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "service/data/database.h"

namespace bench {

// The build's data; a missing or damaged folder ends the program with the
// reader's message, since no figure would mean anything without it.
inline const service::data::Database& DefaultDatabase() {
  static const auto db = [] {
    auto r = service::data::Database::Open(PELKORA_DEFAULT_DATA_DIR);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      std::abort();
    }
    return r.value();
  }();
  return *db;
}

}  // namespace bench
