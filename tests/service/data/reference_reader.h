// SPDX-License-Identifier: Apache-2.0
// The reader the service used before it searched its files in place: it
// reads a whole xdb file and builds a search structure of its own (a run of
// nodes per two-byte prefix, gaps as nodes without a record, buckets for
// crowded prefixes). Kept for the tests only, as an independent answer to
// compare the mapped reader with. Expects a sound file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "address/address.h"
#include "service/data/database.h"

namespace service::data::reference {

class Reader {
 public:
  // Reads `path` (one family); nullptr when it cannot be read.
  static std::unique_ptr<Reader> Load(const std::string& path, int family);
  std::optional<LocationView> Find(const pelkora::Address16& address) const;

  ~Reader();
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace service::data::reference
