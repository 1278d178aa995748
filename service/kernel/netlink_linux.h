// SPDX-License-Identifier: Apache-2.0
// One question to the kernel over netlink and its one answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"

namespace service::kernel::internal {

// The kernel's answer to one request.
struct Answer {
  // 0 for a message of `messageType`, else the errno of the kernel's error
  // reply (ENOENT: nothing matched).
  int error = 0;
  std::vector<std::uint8_t> payload;  // the message after its nlmsghdr
};

// Sends `request` (a whole netlink message, nlmsghdr first) on a fresh
// socket of `protocol` and reads the answer. The kernel answers these
// requests while it takes them, so the read never waits: an answer that is
// not there at once is an error, and an event loop may ask. An error too
// when the socket cannot be made (`socketFailed` is then set).
pelkora::Result<Answer> Ask(int protocol, const void* request, std::size_t length, std::uint16_t messageType,
                            bool* socketFailed = nullptr);

}  // namespace service::kernel::internal
