// SPDX-License-Identifier: Apache-2.0
// The converter's xdb writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "service/data/mkxdb_merge.h"

namespace service::data::mkxdb {

// An xdb file (structure 3) of `segments` (sorted, no overlaps) for `family`.
pelkora::Result<std::string> BuildXdb(int family, std::uint32_t created, const std::vector<Segment>& segments);

}  // namespace service::data::mkxdb
