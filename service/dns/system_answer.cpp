// SPDX-License-Identifier: Apache-2.0
#include "service/dns/system_answer.h"

namespace service::dns {

std::string DnsStatusText(long status) {
  const char* what = nullptr;
  switch (status) {
    case dns_status::kSuccess: what = "success"; break;
    case dns_status::kInvalidName: what = "not a valid name"; break;
    case dns_status::kTimeout: what = "no answer in time"; break;
    case dns_status::kFormatError: what = "the server could not read the question (FORMERR)"; break;
    case dns_status::kServerFailure: what = "the server failed (SERVFAIL)"; break;
    case dns_status::kNameError: what = "no such name (NXDOMAIN)"; break;
    case dns_status::kNotImplemented: what = "the server does not do this (NOTIMP)"; break;
    case dns_status::kRefused: what = "the server refused (REFUSED)"; break;
    case dns_status::kNoRecords: what = "no record of the type asked"; break;
    case dns_status::kBadPacket: what = "a broken answer"; break;
    case dns_status::kNoPacket: what = "no answer"; break;
    case dns_status::kRcode: what = "the server answered with an error"; break;
    case dns_status::kNoDnsServers: what = "this machine has no DNS server"; break;
    default: what = "DNS error"; break;
  }
  return std::string(what) + " (Windows status " + std::to_string(status) + ")";
}

std::string ReverseQueryName(const pelkora::Address16& address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  if (pelkora::IsIPv4Mapped(address)) {
    for (int i = 15; i >= 12; --i) name += std::to_string(address[static_cast<std::size_t>(i)]) + ".";
    return name + "in-addr.arpa";
  }
  for (int i = 15; i >= 0; --i) {
    const unsigned b = address[static_cast<std::size_t>(i)];
    name += kHex[b & 0xf];
    name += '.';
    name += kHex[b >> 4];
    name += '.';
  }
  return name + "ip6.arpa";
}

namespace {
bool isNone(long status) { return status == dns_status::kNameError || status == dns_status::kNoRecords; }
}  // namespace

ReverseAnswer ReadReverse(long status, const std::vector<SystemRecord>& records) {
  ReverseAnswer a;
  if (status == dns_status::kSuccess) {
    for (const SystemRecord& r : records) {
      if (r.inAnswer && r.type == kTypePtr && !r.name.empty()) {
        a.kind = ReverseAnswer::Kind::Name;
        a.name = r.name;
        return a;
      }
    }
    a.kind = ReverseAnswer::Kind::NoName;
  } else if (isNone(status)) {
    a.kind = ReverseAnswer::Kind::NoName;
  }
  return a;
}

ForwardAnswer ReadForward(long status, bool ipv6, const std::vector<SystemRecord>& records) {
  ForwardAnswer a;
  if (status == dns_status::kSuccess) {
    const std::uint16_t type = ipv6 ? kTypeAaaa : kTypeA;
    for (const SystemRecord& r : records) {
      if (!r.inAnswer || r.type != type || pelkora::IsIPv4Mapped(r.address) == ipv6) continue;
      bool seen = false;
      for (const auto& b : a.addresses) seen = seen || b == r.address;
      if (!seen) a.addresses.push_back(r.address);
    }
    a.kind = a.addresses.empty() ? ForwardAnswer::Kind::NoSuchName : ForwardAnswer::Kind::Addresses;
  } else if (isNone(status)) {
    a.kind = ForwardAnswer::Kind::NoSuchName;
  } else {
    a.why = DnsStatusText(status);
  }
  return a;
}

}  // namespace service::dns
