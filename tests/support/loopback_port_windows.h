// SPDX-License-Identifier: Apache-2.0
// Loopback sockets for the Windows tests: Winsock for a test's length, and
// a TCP socket on 127.0.0.1 at a port the system chose, listening when
// asked (a port that refuses, or one that another program holds).
#pragma once

#include <winsock2.h>
// (after winsock2.h)
#include <windows.h>
#include <ws2tcpip.h>

#include <string>

namespace pelkora::testing {

struct Winsock {
  Winsock() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
  }
  ~Winsock() { WSACleanup(); }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
};

// port() is 0 where the socket could not be bound.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    if (listening) ::listen(s_, 8);
  }
  ~LoopbackPort() { Release(); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  std::string listen() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  SOCKET socket() const { return s_; }
  // Closes the socket: the port is free again.
  void Release() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  int port_ = 0;
};

}  // namespace pelkora::testing
