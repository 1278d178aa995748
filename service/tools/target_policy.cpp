// SPDX-License-Identifier: Apache-2.0
#include "service/tools/target_policy.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "ipquery/ipquery.h"

namespace service::tools {
namespace {

using ipquery::internal::Address16;

constexpr bool hasPrefix(const Address16& a, const Address16& base, unsigned prefix) {
  for (unsigned bit = 0; bit < prefix; bit += 8) {
    const unsigned left = prefix - bit;
    const auto mask = static_cast<std::uint8_t>(left >= 8 ? 0xff : 0xff << (8 - left));
    if ((a[bit / 8] & mask) != (base[bit / 8] & mask)) return false;
  }
  return true;
}

// The range of the given length that holds `a`.
constexpr Cidr masked(const Address16& a, unsigned prefix) {
  Cidr c{a, prefix};
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned bitsHere = prefix > i * 8 ? prefix - i * 8 : 0;
    const auto mask = static_cast<std::uint8_t>(bitsHere >= 8 ? 0xff : (bitsHere == 0 ? 0 : 0xff << (8 - bitsHere)));
    c.base[i] = static_cast<std::uint8_t>(c.base[i] & mask);
  }
  return c;
}

// "address/length": the address in any text form the shared parser takes,
// the length in decimal without a leading zero, at most 32 after a dotted
// IPv4 address and 128 otherwise. Bits past the length must be zero: a
// range written with host bits ("10.1.2.3/8") is more likely a typo than a
// wish for 10.0.0.0/8, so it is refused rather than guessed at.
constexpr std::optional<Cidr> parseCidr(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view addressText = text.substr(0, slash);
  const std::string_view lengthText = text.substr(slash + 1);
  const auto address = ipquery::internal::parseAddress(addressText);
  if (!address) return std::nullopt;
  if (lengthText.empty() || lengthText.size() > 3) return std::nullopt;
  if (lengthText.size() > 1 && lengthText[0] == '0') return std::nullopt;
  unsigned length = 0;
  for (char c : lengthText) {
    if (!ipquery::internal::isAsciiDigit(c)) return std::nullopt;
    length = length * 10 + static_cast<unsigned>(c - '0');
  }
  const bool dotted = addressText.find(':') == std::string_view::npos;
  if (length > (dotted ? 32u : 128u)) return std::nullopt;
  const Cidr out = masked(*address, dotted ? 96 + length : length);
  // Host bits: the address must equal itself masked to the prefix.
  if (out.base != *address) return std::nullopt;
  return out;
}

struct ClassRange {
  Cidr range;
  TargetClass cls;
};

constexpr ClassRange entry(std::string_view cidr, TargetClass cls) {
  return {parseCidr(cidr).value_or(Cidr{{}, 200}), cls};  // 200: caught below
}

template <std::size_t N>
constexpr bool allParsed(const std::array<ClassRange, N>& table) {
  for (const ClassRange& e : table) {
    if (e.range.prefix > 128) return false;
  }
  return true;
}

// The special IPv4 ranges that the shared private ranges leave out. Tested
// in order; 127/8 comes before them, as the shared test counts it private.
constexpr std::array<ClassRange, 12> kIPv4 = {{
    entry("127.0.0.0/8", TargetClass::Loopback),
    entry("0.0.0.0/8", TargetClass::Unspecified),
    entry("100.64.0.0/10", TargetClass::CGNAT),
    entry("169.254.0.0/16", TargetClass::LinkLocal),
    entry("192.0.0.0/24", TargetClass::Reserved),  // IETF protocol assignments
    entry("192.0.2.0/24", TargetClass::Documentation),
    entry("192.88.99.0/24", TargetClass::Reserved),  // the retired 6to4 relay anycast
    entry("198.18.0.0/15", TargetClass::Reserved),   // benchmarking
    entry("198.51.100.0/24", TargetClass::Documentation),
    entry("203.0.113.0/24", TargetClass::Documentation),
    entry("224.0.0.0/4", TargetClass::Multicast),
    entry("240.0.0.0/4", TargetClass::Reserved),  // 255.255.255.255 included
}};
static_assert(allParsed(kIPv4));

// The special IPv6 ranges beside the shared private ones (fc00::/7 and
// fe80::/10); fe80::/10 is tested first so that it reads as link-local.
constexpr std::array<ClassRange, 11> kIPv6 = {{
    entry("::/128", TargetClass::Unspecified),
    entry("::1/128", TargetClass::Loopback),
    entry("fe80::/10", TargetClass::LinkLocal),
    entry("ff00::/8", TargetClass::Multicast),
    entry("2001:db8::/32", TargetClass::Documentation),
    entry("3fff::/20", TargetClass::Documentation),
    entry("2001::/23", TargetClass::Reserved),    // IETF protocol assignments, Teredo included
    entry("2002::/16", TargetClass::Reserved),    // 6to4: the target is a relay, not the host
    entry("64:ff9b:1::/48", TargetClass::Reserved),  // local-use NAT64: the operator's own network
    entry("100::/64", TargetClass::Reserved),     // discard-only
    entry("fec0::/10", TargetClass::Reserved),    // the retired site-local range
}};
static_assert(allParsed(kIPv6));

// The well-known NAT64 prefix: the address stands for the IPv4 address in
// its last 32 bits, and a NAT64 gateway would carry the traffic there.
constexpr Cidr kNat64 = parseCidr("64:ff9b::/96").value_or(Cidr{});
// Global unicast. Everything else outside the table is unassigned.
constexpr Cidr kGlobalUnicast = parseCidr("2000::/3").value_or(Cidr{});

// The IPv4 address a well-known NAT64 address stands for.
std::optional<Address16> nat64Target(const Address16& a) {
  if (!hasPrefix(a, kNat64.base, kNat64.prefix)) return std::nullopt;
  return Address16{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a[12], a[13], a[14], a[15]};
}

template <std::size_t N>
std::optional<TargetClass> lookUp(const std::array<ClassRange, N>& table, const Address16& a) {
  for (const ClassRange& e : table) {
    if (hasPrefix(a, e.range.base, e.range.prefix)) return e.cls;
  }
  return std::nullopt;
}

// The text form that the shared private-range tests take.
std::string toText(const Address16& a) {
  char buf[48];
  if (ipquery::internal::isIPv4Mapped(a)) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
  } else {
    std::snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x:%x:%x:%x", a[0] << 8 | a[1], a[2] << 8 | a[3], a[4] << 8 | a[5],
                  a[6] << 8 | a[7], a[8] << 8 | a[9], a[10] << 8 | a[11], a[12] << 8 | a[13], a[14] << 8 | a[15]);
  }
  return buf;
}

std::string reason(TargetClass cls) {
  switch (cls) {
    case TargetClass::Public: break;
    case TargetClass::Unspecified: return "不允许探测未指定地址";
    case TargetClass::Loopback: return "不允许探测本机回环地址";
    case TargetClass::Private: return "不允许探测内网地址";
    case TargetClass::LinkLocal: return "不允许探测链路本地地址";
    case TargetClass::CGNAT: return "不允许探测运营商级 NAT 地址";
    case TargetClass::Multicast: return "不允许探测组播地址";
    case TargetClass::Documentation: return "不允许探测文档示例地址";
    case TargetClass::Reserved: return "不允许探测保留地址";
  }
  return "不允许探测该地址";
}

// The address and prefix length of an interface address, or nothing.
std::optional<Address16> fromSockaddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  Address16 a{};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    a[10] = 0xff;
    a[11] = 0xff;
    std::memcpy(a.data() + 12, &in->sin_addr, 4);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::memcpy(a.data(), &in6->sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

unsigned maskLength(const Address16& mask, bool v4) {
  unsigned n = 0;
  for (std::size_t i = v4 ? 12 : 0; i < 16; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((mask[i] >> bit & 1) == 0) return n;
      ++n;
    }
  }
  return n;
}

}  // namespace

bool Cidr::Contains(const Address16& address) const { return hasPrefix(address, base, prefix); }

std::optional<Cidr> ParseCidr(std::string_view text) { return parseCidr(text); }

Cidr RangeOf(const Address16& address, unsigned prefix) { return masked(address, std::min(prefix, 128u)); }

std::vector<Cidr> LocalNetworks::ReadInterfaces() {
  std::vector<Cidr> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    const auto address = fromSockaddr(i->ifa_addr);
    if (!address) continue;
    const bool v4 = ipquery::internal::isIPv4Mapped(*address);
    unsigned prefix = 128;
    if (const auto mask = fromSockaddr(i->ifa_netmask)) prefix = (v4 ? 96 : 0) + maskLength(*mask, v4);
    out.push_back(masked(*address, prefix));
    if (prefix != 128) out.push_back({*address, 128});
    if ((i->ifa_flags & IFF_POINTOPOINT) != 0) {
      if (const auto peer = fromSockaddr(i->ifa_dstaddr)) out.push_back({*peer, 128});
    }
  }
  freeifaddrs(list);
  return out;
}

std::shared_ptr<LocalNetworks> LocalNetworks::Start(std::chrono::milliseconds interval, Source source,
                                                    std::shared_ptr<const kernel::Routes> routes) {
  std::shared_ptr<LocalNetworks> n(new LocalNetworks(interval, std::move(source), std::move(routes)));
  n->Refresh();
  n->refresher_ = std::thread([raw = n.get()] { raw->run(); });
  return n;
}

LocalNetworks::LocalNetworks(std::chrono::milliseconds interval, Source source,
                             std::shared_ptr<const kernel::Routes> routes)
    : interval_(interval),
      source_(std::move(source)),
      routes_(std::move(routes)),
      ranges_(std::make_shared<const std::vector<Cidr>>()) {}

LocalNetworks::~LocalNetworks() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (refresher_.joinable()) refresher_.join();
}

void LocalNetworks::run() {
  std::unique_lock lock(mu_);
  while (!cv_.wait_for(lock, interval_, [&] { return stop_; })) {
    lock.unlock();
    Refresh();
    lock.lock();
  }
}

void LocalNetworks::Refresh() {
  auto fresh = std::make_shared<const std::vector<Cidr>>(source_());
  std::lock_guard lock(mu_);
  ranges_ = std::move(fresh);
}

bool LocalNetworks::Contains(const Address16& address) const {
  std::shared_ptr<const std::vector<Cidr>> ranges;
  {
    std::lock_guard lock(mu_);
    ranges = ranges_;
  }
  for (const Cidr& c : *ranges) {
    if (c.Contains(address)) return true;
  }
  return false;
}

std::optional<std::string> LocalNetworks::RouteRefusal(const Address16& address) const {
  if (!AsksRoutes()) return std::nullopt;
  const auto type = routes_->TypeOf(address);
  // A question that failed leaves the interfaces' list to decide.
  if (!type) return std::nullopt;
  switch (type.value()) {
    case kernel::RouteType::Unicast:
    case kernel::RouteType::NoRoute:
    case kernel::RouteType::Other:
      return std::nullopt;
    case kernel::RouteType::Local:
    case kernel::RouteType::Anycast:
      return "不允许探测本机或与本机直连的网络";
    case kernel::RouteType::Broadcast:
      return "不允许探测广播地址";
    case kernel::RouteType::Multicast:
      return reason(TargetClass::Multicast);
    case kernel::RouteType::Blackhole:
    case kernel::RouteType::Unreachable:
    case kernel::RouteType::Prohibit:
      return "本机的路由不通往该地址";
  }
  return std::nullopt;
}

TargetClass Classify(const Address16& address) {
  if (ipquery::internal::isIPv4Mapped(address)) {
    if (const auto cls = lookUp(kIPv4, address)) return *cls;
    if (ipquery::IsPrivateIP(toText(address))) return TargetClass::Private;
    return TargetClass::Public;
  }
  if (const auto v4 = nat64Target(address)) return Classify(*v4);
  if (const auto cls = lookUp(kIPv6, address)) return *cls;
  if (ipquery::IsPrivateIPv6(toText(address))) return TargetClass::Private;
  if (!hasPrefix(address, kGlobalUnicast.base, kGlobalUnicast.prefix)) return TargetClass::Reserved;
  return TargetClass::Public;
}

pelkora::Result<TargetPolicy> TargetPolicy::Make(bool loopbackService, const std::vector<std::string>& allow,
                                                 std::shared_ptr<const LocalNetworks> local) {
  TargetPolicy policy;
  policy.loopbackService_ = loopbackService;
  policy.local_ = std::move(local);
  for (const std::string& text : allow) {
    const auto cidr = parseCidr(text);
    if (!cidr) {
      return pelkora::Error::Make("not an address range (ADDRESS/LENGTH, no bits set past LENGTH): '" + text + "'");
    }
    policy.allow_.push_back({cidr->base, cidr->prefix});
  }
  return policy;
}

pelkora::Error TargetPolicy::Check(const Address16& address) const {
  if (loopbackService_) return {};
  for (const Cidr& r : allow_) {
    if (r.Contains(address)) return {};
  }
  const TargetClass cls = Classify(address);
  if (cls != TargetClass::Public) return pelkora::Error::Make(reason(cls));
  if (!local_) return {};
  const auto v4 = nat64Target(address);
  if (local_->Contains(address) || (v4 && local_->Contains(*v4))) {
    return pelkora::Error::Make("不允许探测本机或与本机直连的网络");
  }
  // Asked last: the kernel's answer is a system call away.
  auto refusal = local_->RouteRefusal(address);
  if (!refusal && v4) refusal = local_->RouteRefusal(*v4);
  if (refusal) return pelkora::Error::Make(std::move(*refusal));
  return {};
}

}  // namespace service::tools
