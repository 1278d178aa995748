// SPDX-License-Identifier: Apache-2.0
// Reading what Windows' DNS API (DnsQuery_W) answers into the resolver's
// answers, with no Windows call: the question's name for a reverse lookup,
// the records it returned, and its status, a Windows error code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "address/address.h"
#include "service/dns/resolver.h"

namespace service::dns {

// The status codes told apart, as winerror.h numbers them (the Windows
// build checks each against the header).
namespace dns_status {
inline constexpr long kSuccess = 0;
inline constexpr long kInvalidName = 123;      // ERROR_INVALID_NAME
inline constexpr long kTimeout = 1460;         // ERROR_TIMEOUT
inline constexpr long kFormatError = 9001;     // DNS_ERROR_RCODE_FORMAT_ERROR
inline constexpr long kServerFailure = 9002;   // DNS_ERROR_RCODE_SERVER_FAILURE
inline constexpr long kNameError = 9003;       // DNS_ERROR_RCODE_NAME_ERROR: NXDOMAIN
inline constexpr long kNotImplemented = 9004;  // DNS_ERROR_RCODE_NOT_IMPLEMENTED
inline constexpr long kRefused = 9005;         // DNS_ERROR_RCODE_REFUSED
inline constexpr long kNoRecords = 9501;       // DNS_INFO_NO_RECORDS: the name has none of the type
inline constexpr long kBadPacket = 9502;       // DNS_ERROR_BAD_PACKET
inline constexpr long kNoPacket = 9503;        // DNS_ERROR_NO_PACKET
inline constexpr long kRcode = 9504;           // DNS_ERROR_RCODE
inline constexpr long kNoDnsServers = 9852;    // DNS_ERROR_NO_DNS_SERVERS
}  // namespace dns_status

// What the log says of a status: its meaning, and its number.
std::string DnsStatusText(long status);

// The name a PTR question asks for: "4.3.2.1.in-addr.arpa" for 1.2.3.4
// (IPv4-mapped), the 32 nibbles reversed and ".ip6.arpa" for IPv6.
std::string ReverseQueryName(const pelkora::Address16& address);

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeAaaa = 28;

// One record of the answer's list, as the Windows file copies it.
struct SystemRecord {
  std::uint16_t type = 0;
  bool inAnswer = false;         // in the answer section, not the authority or additional one
  pelkora::Address16 address{};  // A (IPv4-mapped) and AAAA
  std::string name;              // PTR: the name pointed to, UTF-8
};

// A PTR question's answer: the first PTR record of the answer section with
// a name (a CNAME before it, as in classless delegations, passed over).
// NXDOMAIN, no PTR record, or success without one: NoName. Any other
// status: Failed.
ReverseAnswer ReadReverse(long status, const std::vector<SystemRecord>& records);

// An A (AAAA when `ipv6`) question's answer: every address of that type in
// the answer section, in order, each once. NXDOMAIN or no record of the
// type: NoSuchName. Any other status: Failed, `why` the status's text.
ForwardAnswer ReadForward(long status, bool ipv6, const std::vector<SystemRecord>& records);

}  // namespace service::dns
