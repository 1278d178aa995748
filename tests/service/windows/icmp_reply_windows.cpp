// SPDX-License-Identifier: Apache-2.0
// icmp_reply.exe ADDRESS TTL WAIT_MS: one echo request through the ICMP API,
// sent as the service's prober sends it (IcmpSendEcho2 with an event, then
// IcmpParseReplies), and what the system made of the answer, on one line:
//   replies=N status=S from=A.B.C.D
//   replies=0 error=E        (IcmpParseReplies found none; E its last error)
// It lets a test see the raw statuses behind what the pages say.
#include <winsock2.h>
#include <ws2tcpip.h>
// (after winsock2.h)
#include <windows.h>
// (after windows.h)
#include <iphlpapi.h>
// (after iphlpapi.h)
#include <icmpapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: icmp_reply ADDRESS TTL WAIT_MS\n");
    return 2;
  }
  IN_ADDR to{};
  if (inet_pton(AF_INET, argv[1], &to) != 1) {
    std::fprintf(stderr, "icmp_reply: not an IPv4 address: %s\n", argv[1]);
    return 2;
  }
  const int ttl = std::atoi(argv[2]);
  const DWORD wait = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
  if (ttl < 1 || ttl > 255 || wait == 0) {
    std::fprintf(stderr, "icmp_reply: bad TTL or wait\n");
    return 2;
  }
  const HANDLE icmp = IcmpCreateFile();
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (icmp == INVALID_HANDLE_VALUE || event == nullptr) {
    std::fprintf(stderr, "icmp_reply: IcmpCreateFile or CreateEvent failed: %lu\n", GetLastError());
    return 1;
  }
  char payload[16] = "PKLR-icmp-reply";
  std::vector<unsigned char> reply(512);
  IP_OPTION_INFORMATION options{};
  options.Ttl = static_cast<UCHAR>(ttl);
  const DWORD sent = IcmpSendEcho2(icmp, event, nullptr, nullptr, to.S_un.S_addr, payload, sizeof payload, &options,
                                   reply.data(), static_cast<DWORD>(reply.size()), wait);
  if (sent == 0 && GetLastError() != ERROR_IO_PENDING) {
    std::printf("send error=%lu\n", GetLastError());
    return 1;
  }
  if (WaitForSingleObject(event, wait + 2000) != WAIT_OBJECT_0) {
    std::printf("the request did not end\n");
    return 1;
  }
  const DWORD replies = IcmpParseReplies(reply.data(), static_cast<DWORD>(reply.size()));
  if (replies == 0) {
    std::printf("replies=0 error=%lu\n", GetLastError());
  } else {
    ICMP_ECHO_REPLY r;
    std::memcpy(&r, reply.data(), sizeof r);
    const auto* b = reinterpret_cast<const unsigned char*>(&r.Address);
    std::printf("replies=%lu status=%lu from=%u.%u.%u.%u\n", replies, r.Status, b[0], b[1], b[2], b[3]);
  }
  std::fflush(stdout);
  IcmpCloseHandle(icmp);
  CloseHandle(event);
  return 0;
}
