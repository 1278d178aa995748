// SPDX-License-Identifier: Apache-2.0
// This machine's own networks, from GetAdaptersAddresses.
#include <winsock2.h>

#include <iphlpapi.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <vector>

#include "service/tools/target_policy.h"

namespace service::tools {

std::vector<Cidr> LocalNetworks::ReadInterfaces() {
  std::vector<Cidr> out;
  std::vector<unsigned char> buf(16 * 1024);
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int round = 0; round < 4 && rc == ERROR_BUFFER_OVERFLOW; ++round) {
    ULONG size = static_cast<ULONG>(buf.size());
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) buf.resize(size + 4096);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const auto address = pelkora::FromSockaddr(u->Address.lpSockaddr);
      if (!address) continue;
      const bool v4 = pelkora::IsIPv4Mapped(*address);
      const unsigned length = u->OnLinkPrefixLength;
      const unsigned prefix = length <= (v4 ? 32u : 128u) ? (v4 ? 96 : 0) + length : 128;
      out.push_back(pelkora::RangeOf(*address, prefix));
      if (prefix != 128) out.push_back({*address, 128});
    }
  }
  return out;
}

}  // namespace service::tools
