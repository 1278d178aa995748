// SPDX-License-Identifier: Apache-2.0
// The open-files limit and the connections that fit in it.
#pragma once

#include <cstddef>

namespace service {

// Raises the soft limit of open files to the hard one, as Go's runtime does
// at start (the usual soft limit of 1,024 is a leftover of select(), which
// the service does not use), and answers how many connections fit within it
// beside `reserved` other descriptors: `wanted`, or fewer when the limit is
// lower, and then a line on stderr says so. Past the limit, accept fails and
// a new client would wait instead of being closed at once.
std::size_t FitConnectionsInOpenFiles(std::size_t wanted, std::size_t reserved);

// The arithmetic of the above: connections that fit within `limit` open
// files beside `reserved`, at most `wanted` and at least 1.
std::size_t ConnectionsWithin(std::size_t limit, std::size_t wanted, std::size_t reserved);

}  // namespace service
