// SPDX-License-Identifier: Apache-2.0
#include <winsock2.h>

#include <fcntl.h>
#include <io.h>
#include <ws2tcpip.h>

#include <string_view>

#include "common/wide_windows.h"
#include "service/tools/tcping_io.h"

namespace service::tools {
namespace {

using Clock = std::chrono::steady_clock;

struct Failure {
  ConnectFailure failure;
  std::string detail;
};

Failure FailureOf(int err) {
  switch (err) {
    case WSAECONNREFUSED: return {ConnectFailure::Refused, ""};
    case WSAENETUNREACH: return {ConnectFailure::NetUnreachable, ""};
    case WSAEHOSTUNREACH: return {ConnectFailure::HostUnreachable, ""};
    case WSAETIMEDOUT: return {ConnectFailure::TimedOut, ""};
    case WSAECONNRESET: return {ConnectFailure::Reset, ""};
    case WSAEACCES: return {ConnectFailure::NotPermitted, ""};
    case WSAEADDRNOTAVAIL: return {ConnectFailure::AddressNotAvailable, ""};
    case WSAEAFNOSUPPORT: return {ConnectFailure::FamilyNotSupported, ""};
    default: return {ConnectFailure::Other, pelkora::WindowsErrorText(static_cast<DWORD>(err))};
  }
}

void Fail(ConnectOutcome& out, int err) {
  const Failure f = FailureOf(err);
  out.failure = f.failure;
  out.detail = f.detail;
}

}  // namespace

bool StartSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

ConnectOutcome ConnectOnce(const sockaddr* address, int addressLength, int family, int protocol,
                           std::chrono::milliseconds timeout) {
  // Not inheritable: no child started meanwhile keeps the connection.
  const SOCKET s =
      WSASocketW(family, SOCK_STREAM, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    ConnectOutcome failed;
    Fail(failed, WSAGetLastError());
    return failed;
  }
  u_long nonBlocking = 1;
  ConnectOutcome out;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    Fail(out, WSAGetLastError());
  } else if (connect(s, address, addressLength) == 0) {
    out.ok = true;
  } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
    Fail(out, WSAGetLastError());
  } else {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        out.timedOut = true;
        break;
      }
      // A connection that failed is told in the exception set, not the
      // write set (WSAPoll missed such failures before Windows 10 2004).
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval tv{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
      const int rc = select(0, nullptr, &writable, &failed, &tv);
      if (rc == SOCKET_ERROR) {
        Fail(out, WSAGetLastError());
        break;
      }
      if (rc == 0) continue;  // the deadline check above decides
      int soErr = 0;
      int len = sizeof soErr;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) soErr = WSAGetLastError();
      out.ok = soErr == 0 && FD_ISSET(s, &writable);
      // A failure the system gave no reason for is said to be one.
      if (!out.ok && soErr != 0) Fail(out, soErr);
      if (!out.ok && soErr == 0) out.failure = ConnectFailure::Other;  // with no detail: the reason is unknown
      break;
    }
  }
  closesocket(s);
  return out;
}

bool WriteAll(int fd, const std::string& line) {
  // Lines end in \n alone, as the readers of the output expect, not in the
  // \r\n of a text-mode descriptor.
  _setmode(fd, _O_BINARY);
  std::string_view rest = line;
  while (!rest.empty()) {
    const int n = _write(fd, rest.data(), static_cast<unsigned>(rest.size()));
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace service::tools
