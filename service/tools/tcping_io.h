// SPDX-License-Identifier: Apache-2.0
// The system calls under tcping: its sockets and its output. One file per
// system (tcping_io_posix.cpp, tcping_io_windows.cpp); the rules of a run
// are in tools.cpp.
#pragma once

#include <chrono>
#include <string>

struct sockaddr;

namespace service::tools {

// Makes the socket calls usable (Winsock's start); false when they are not.
bool StartSockets();

// Why a connection failed, as every system tells it.
enum class ConnectFailure {
  None,
  Refused,
  NetUnreachable,
  HostUnreachable,
  TimedOut,
  Reset,
  NotPermitted,
  AddressNotAvailable,
  FamilyNotSupported,
  Other,  // `detail` holds the system's own text
};

struct ConnectOutcome {
  bool ok = false;
  bool timedOut = false;
  ConnectFailure failure = ConnectFailure::None;
  std::string detail;
};

// One TCP connection to `address`, given up after `timeout`, and closed.
ConnectOutcome ConnectOnce(const sockaddr* address, int addressLength, int family, int protocol,
                           std::chrono::milliseconds timeout);

// Writes all of `line` to `fd`, waiting while a non-blocking pipe is full.
// False when the reader is gone.
bool WriteAll(int fd, const std::string& line);

}  // namespace service::tools
