// SPDX-License-Identifier: Apache-2.0
// Windows: the system's DNS API, DnsQuery_W, on the blocking lookups'
// workers (blocking_lookups.h keeps the deadlines and the bounds). It tells
// NXDOMAIN from a failure and returns PTR records as they are; the answer
// is read by system_answer.h. With --dns-server the servers go in its
// server list, which holds IPv4 addresses only and asks them on port 53.
#include <winsock2.h>
// (after winsock2.h)
#include <windows.h>
// (after windows.h, which declares its types)
#include <windns.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/wide_windows.h"
#include "service/dns/blocking_lookups.h"
#include "service/dns/resolver.h"
#include "service/dns/system_answer.h"

namespace service::dns {

static_assert(dns_status::kSuccess == ERROR_SUCCESS);
static_assert(dns_status::kInvalidName == ERROR_INVALID_NAME);
static_assert(dns_status::kTimeout == ERROR_TIMEOUT);
static_assert(dns_status::kFormatError == DNS_ERROR_RCODE_FORMAT_ERROR);
static_assert(dns_status::kServerFailure == DNS_ERROR_RCODE_SERVER_FAILURE);
static_assert(dns_status::kNameError == DNS_ERROR_RCODE_NAME_ERROR);
static_assert(dns_status::kNotImplemented == DNS_ERROR_RCODE_NOT_IMPLEMENTED);
static_assert(dns_status::kRefused == DNS_ERROR_RCODE_REFUSED);
static_assert(dns_status::kNoRecords == DNS_INFO_NO_RECORDS);
static_assert(dns_status::kBadPacket == DNS_ERROR_BAD_PACKET);
static_assert(dns_status::kNoPacket == DNS_ERROR_NO_PACKET);
static_assert(dns_status::kRcode == DNS_ERROR_RCODE);
static_assert(dns_status::kNoDnsServers == DNS_ERROR_NO_DNS_SERVERS);
static_assert(kTypeA == DNS_TYPE_A && kTypePtr == DNS_TYPE_PTR && kTypeAaaa == DNS_TYPE_AAAA);

namespace {

struct FreeServers {
  void operator()(IP4_ARRAY* p) const { std::free(p); }
};

}  // namespace

struct Resolver::Impl {
  // The servers given, or none: the system's. Read by the workers; it
  // outlives them (the lookups below are destroyed, and joined, first).
  std::unique_ptr<IP4_ARRAY, FreeServers> servers;
  std::unique_ptr<BlockingLookups> lookups;

  long query(const std::string& name, WORD type, std::vector<SystemRecord>& out) const {
    const std::wstring wide = pelkora::WideFromUtf8(name);
    if (wide.empty()) return dns_status::kInvalidName;
    // DNS (and the hosts file) only: no NetBIOS or multicast guesses.
    DWORD options = DNS_QUERY_NO_NETBT | DNS_QUERY_NO_MULTICAST;
    // The system's cache answers from the system's servers.
    if (servers) options |= DNS_QUERY_BYPASS_CACHE;
    PDNS_RECORD list = nullptr;
    const DNS_STATUS status = DnsQuery_W(wide.c_str(), type, options, servers.get(), &list, nullptr);
    for (const DNS_RECORD* r = list; r != nullptr; r = r->pNext) {
      SystemRecord s;
      s.type = r->wType;
      s.inAnswer = r->Flags.S.Section == DnsSectionAnswer;
      if (r->wType == DNS_TYPE_A) {
        s.address[10] = 0xff;
        s.address[11] = 0xff;
        std::memcpy(s.address.data() + 12, &r->Data.A.IpAddress, 4);
      } else if (r->wType == DNS_TYPE_AAAA) {
        std::memcpy(s.address.data(), r->Data.AAAA.Ip6Address.IP6Byte, 16);
      } else if (r->wType == DNS_TYPE_PTR && r->Data.PTR.pNameHost != nullptr) {
        s.name = pelkora::Utf8FromWide(r->Data.PTR.pNameHost);
      } else {
        continue;
      }
      out.push_back(std::move(s));
    }
    if (list != nullptr) DnsRecordListFree(list, DnsFreeRecordList);
    return status;
  }
};

pelkora::Result<std::shared_ptr<Resolver>> Resolver::Start(const ResolverOptions& options) {
  auto impl = std::make_unique<Impl>();
  if (!options.servers.empty()) {
    const std::size_t n = options.servers.size();
    impl->servers.reset(static_cast<IP4_ARRAY*>(std::calloc(1, sizeof(IP4_ARRAY) + n * sizeof(IP4_ADDRESS))));
    if (!impl->servers) return pelkora::Error::Make("out of memory");
    impl->servers->AddrCount = static_cast<DWORD>(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& text = options.servers[i];
      const auto server = ParseServer(text);
      if (!server) return pelkora::Error::Make("not a DNS server: '" + text + "' (ADDR, ADDR:PORT or [IPv6]:PORT)");
      if (!pelkora::IsIPv4Mapped(server->address) || server->port != 53) {
        return pelkora::Error::Make("--dns-server '" + text +
                                    "': on Windows the service asks DNS servers through the system, which takes "
                                    "IPv4 servers on port 53 only");
      }
      std::memcpy(&impl->servers->AddrArray[i], server->address.data() + 12, 4);
    }
  }
  const Impl* raw = impl.get();
  BlockingCalls calls;
  calls.reverse = [raw](const pelkora::Address16& address) {
    std::vector<SystemRecord> records;
    const long status = raw->query(ReverseQueryName(address), DNS_TYPE_PTR, records);
    return ReadReverse(status, records);
  };
  calls.forward = [raw](const std::string& name, bool ipv6) {
    std::vector<SystemRecord> records;
    const long status = raw->query(name, ipv6 ? DNS_TYPE_AAAA : DNS_TYPE_A, records);
    return ReadForward(status, ipv6, records);
  };
  BlockingOptions bo;
  // As c-ares bounds a question: each try of each server its timeout.
  const auto asked = static_cast<long long>(std::max<std::size_t>(1, options.servers.size()));
  bo.deadline = options.timeout * std::max(1, options.tries) * asked;
  bo.maxPending = options.maxPending;
  auto lookups = BlockingLookups::Start(std::move(calls), bo);
  if (!lookups) return lookups.error();
  impl->lookups = std::move(lookups).value();
  return std::shared_ptr<Resolver>(new Resolver(std::move(impl)));
}

Resolver::Resolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resolver::~Resolver() = default;

void Resolver::Reverse(const pelkora::Address16& address, ReverseDone done) {
  impl_->lookups->Reverse(address, std::move(done));
}

void Resolver::Forward(std::string name, bool ipv6, ForwardDone done) {
  impl_->lookups->Forward(std::move(name), ipv6, std::move(done));
}

}  // namespace service::dns
