// SPDX-License-Identifier: Apache-2.0
// The peer's owner from the TCP table: the row whose local end is the
// peer's address and port and whose remote end is ours names the process
// that owns the peer's socket (on loopback it is a row of this machine's
// own); that process's token names its user.
#include <winsock2.h>

#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/wide_windows.h"
#include "service/kernel/peer_owner.h"

namespace service::kernel {
namespace {

using pelkora::Error;
using pelkora::Result;

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// The address (network order) and port (host order) of an IPv4 or IPv6
// socket address; IPv4-mapped IPv6 addresses as IPv4, as the IPv4 table
// lists them.
struct End {
  int family = 0;
  unsigned char address[16] = {};
  unsigned port = 0;
  unsigned long scope = 0;
};

bool ReadEnd(const sockaddr_storage& ss, End& end) {
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    end.family = AF_INET;
    std::memcpy(end.address, &in->sin_addr, 4);
    end.port = ntohs(in->sin_port);
    return true;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(&in6->sin6_addr, kMapped, 12) == 0) {
      end.family = AF_INET;
      std::memcpy(end.address, reinterpret_cast<const unsigned char*>(&in6->sin6_addr) + 12, 4);
    } else {
      end.family = AF_INET6;
      std::memcpy(end.address, &in6->sin6_addr, 16);
      end.scope = in6->sin6_scope_id;
    }
    end.port = ntohs(in6->sin6_port);
    return true;
  }
  return false;
}

Result<std::vector<unsigned char>> TcpTable(int family) {
  std::vector<unsigned char> buf(16 * 1024);
  // The table may grow between the two calls: a few rounds.
  for (int round = 0; round < 5; ++round) {
    DWORD size = static_cast<DWORD>(buf.size());
    const DWORD rc =
        GetExtendedTcpTable(buf.data(), &size, FALSE, static_cast<ULONG>(family), TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return Error::Make("GetExtendedTcpTable: " + pelkora::WindowsErrorText(rc));
    // Bounded: a table of a million connections is not one to read.
    if (size > 64u * 1024 * 1024) return Error::Make("the TCP table is too large");
    buf.resize(size + 4096);
  }
  return Error::Make("the TCP table kept growing");
}

// The owning process of the socket whose local end is `peer` and whose
// remote end is `ours`.
Result<DWORD> OwningPid(const End& peer, const End& ours) {
  auto table = TcpTable(peer.family);
  if (!table) return table.error();
  if (peer.family == AF_INET) {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.value().data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = t->table[i];
      if (std::memcmp(&r.dwLocalAddr, peer.address, 4) == 0 &&
          ntohs(static_cast<u_short>(r.dwLocalPort)) == peer.port &&
          std::memcmp(&r.dwRemoteAddr, ours.address, 4) == 0 &&
          ntohs(static_cast<u_short>(r.dwRemotePort)) == ours.port) {
        return r.dwOwningPid;
      }
    }
  } else {
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.value().data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& r = t->table[i];
      if (std::memcmp(r.ucLocalAddr, peer.address, 16) == 0 &&
          ntohs(static_cast<u_short>(r.dwLocalPort)) == peer.port &&
          std::memcmp(r.ucRemoteAddr, ours.address, 16) == 0 &&
          ntohs(static_cast<u_short>(r.dwRemotePort)) == ours.port) {
        return r.dwOwningPid;
      }
    }
  }
  return Error::Make("the peer's socket is not in the TCP table");
}

Result<UserId> UserOfToken(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 64 * 1024)
    return Error::Make("GetTokenInformation: " + pelkora::WindowsErrorText(GetLastError()));
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    return Error::Make("GetTokenInformation: " + pelkora::WindowsErrorText(GetLastError()));
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
    return Error::Make("ConvertSidToStringSidW: " + pelkora::WindowsErrorText(GetLastError()));
  }
  UserId user = pelkora::Utf8FromWide(text);
  LocalFree(text);
  if (user.empty()) return Error::Make("a SID without text");
  return user;
}

Result<UserId> UserOfProcess(DWORD pid) {
  // Process 0 owns no socket: a table that says so (Wine's does) does not know.
  if (pid == 0) return Error::Make("the TCP table names no owning process");
  Handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
  if (process.h == nullptr) {
    // Another user's process, as a rule: we may not look into it.
    return Error::Make("cannot open process " + std::to_string(pid) + ": " + pelkora::WindowsErrorText(GetLastError()));
  }
  Handle token;
  if (!OpenProcessToken(process.h, TOKEN_QUERY, &token.h)) {
    return Error::Make("cannot open the token of process " + std::to_string(pid) + ": " +
                       pelkora::WindowsErrorText(GetLastError()));
  }
  return UserOfToken(token.h);
}

// A loopback connection of this process's own, for the first question.
struct OwnConnection {
  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, accepted = INVALID_SOCKET;
  std::string why;
  OwnConnection() {
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof in;
    if (listener == INVALID_SOCKET || client == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&in), &len) != 0 ||
        connect(client, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
      why = "cannot make a loopback connection to ask about: " + pelkora::WindowsErrorText(WSAGetLastError());
      return;
    }
    accepted = accept(listener, nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
      why = "cannot accept a loopback connection: " + pelkora::WindowsErrorText(WSAGetLastError());
  }
  ~OwnConnection() {
    for (SOCKET s : {accepted, client, listener}) {
      if (s != INVALID_SOCKET) closesocket(s);
    }
  }
};

}  // namespace

UserId OwnUser() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h)) return "";
  auto user = UserOfToken(token.h);
  return user ? user.value() : "";
}

std::string UserText(const UserId& user) { return user; }

std::unique_ptr<PeerOwners> PeerOwners::Open() {
  std::unique_ptr<PeerOwners> p(new PeerOwners);
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    p->why_ = "Winsock did not start";
    return p;
  }
  const UserId own = OwnUser();
  if (own.empty()) {
    p->why_ = "this process's own user cannot be read";
    return p;
  }
  OwnConnection conn;
  if (!conn.why.empty()) {
    p->why_ = conn.why;
    return p;
  }
  const auto owner = p->OwnerOfPeer(static_cast<SocketHandle>(conn.accepted));
  if (!owner) {
    p->why_ = "the TCP table does not tell: " + owner.error().message();
  } else if (owner.value() != own) {
    p->why_ = "the TCP table names another user (" + owner.value() + ") for a connection of our own";
  } else {
    p->supported_ = true;
  }
  return p;
}

PeerOwners::~PeerOwners() = default;

Result<UserId> PeerOwners::OwnerOfPeer(SocketHandle fd) const {
  const auto s = static_cast<SOCKET>(fd);
  sockaddr_storage local{}, remote{};
  int localLen = sizeof local, remoteLen = sizeof remote;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
      getpeername(s, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0) {
    return Error::Make("cannot read the connection's ends: " + pelkora::WindowsErrorText(WSAGetLastError()));
  }
  End ours, peer;
  if (!ReadEnd(local, ours) || !ReadEnd(remote, peer) || ours.family != peer.family) {
    return Error::Make("not a TCP connection over IPv4 or IPv6");
  }
  auto pid = OwningPid(peer, ours);
  if (!pid) return pid.error();
  return UserOfProcess(pid.value());
}

}  // namespace service::kernel
