// SPDX-License-Identifier: Apache-2.0
#include "service/tools/target_policy.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace service::tools {
namespace {

using pelkora::Address16;

struct ClassRange {
  Cidr range;
  TargetClass cls;
};

constexpr ClassRange entry(std::string_view cidr, TargetClass cls) {
  return {pelkora::ParseCidr(cidr).value_or(Cidr{{}, 200}), cls};  // 200: caught below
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
    entry("127.0.0.0/8", TargetClass::Loopback), entry("0.0.0.0/8", TargetClass::Unspecified),
    entry("100.64.0.0/10", TargetClass::CGNAT), entry("169.254.0.0/16", TargetClass::LinkLocal),
    entry("192.0.0.0/24", TargetClass::Reserved),  // IETF protocol assignments
    entry("192.0.2.0/24", TargetClass::Documentation),
    entry("192.88.99.0/24", TargetClass::Reserved),  // the retired 6to4 relay anycast
    entry("198.18.0.0/15", TargetClass::Reserved),   // benchmarking
    entry("198.51.100.0/24", TargetClass::Documentation), entry("203.0.113.0/24", TargetClass::Documentation),
    entry("224.0.0.0/4", TargetClass::Multicast),
    entry("240.0.0.0/4", TargetClass::Reserved),  // 255.255.255.255 included
}};
static_assert(allParsed(kIPv4));

// The special IPv6 ranges beside the shared private ones (fc00::/7 and
// fe80::/10); fe80::/10 is tested first so that it reads as link-local.
constexpr std::array<ClassRange, 11> kIPv6 = {{
    entry("::/128", TargetClass::Unspecified), entry("::1/128", TargetClass::Loopback),
    entry("fe80::/10", TargetClass::LinkLocal), entry("ff00::/8", TargetClass::Multicast),
    entry("2001:db8::/32", TargetClass::Documentation), entry("3fff::/20", TargetClass::Documentation),
    entry("2001::/23", TargetClass::Reserved),       // IETF protocol assignments, Teredo included
    entry("2002::/16", TargetClass::Reserved),       // 6to4: the target is a relay, not the host
    entry("64:ff9b:1::/48", TargetClass::Reserved),  // local-use NAT64: the operator's own network
    entry("100::/64", TargetClass::Reserved),        // discard-only
    entry("fec0::/10", TargetClass::Reserved),       // the retired site-local range
}};
static_assert(allParsed(kIPv6));

// The well-known NAT64 prefix: the address stands for the IPv4 address in
// its last 32 bits, and a NAT64 gateway would carry the traffic there.
constexpr Cidr kNat64 = pelkora::ParseCidr("64:ff9b::/96").value_or(Cidr{});
// Global unicast. Everything else outside the table is unassigned.
constexpr Cidr kGlobalUnicast = pelkora::ParseCidr("2000::/3").value_or(Cidr{});

// The IPv4 address a well-known NAT64 address stands for.
std::optional<Address16> nat64Target(const Address16& a) {
  if (!kNat64.Contains(a)) return std::nullopt;
  return Address16{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a[12], a[13], a[14], a[15]};
}

template <std::size_t N>
std::optional<TargetClass> lookUp(const std::array<ClassRange, N>& table, const Address16& a) {
  for (const ClassRange& e : table) {
    if (e.range.Contains(a)) return e.cls;
  }
  return std::nullopt;
}

std::string reason(TargetClass cls) { return "不允许探测" + std::string(ClassName(cls)); }

}  // namespace

std::string_view ClassName(TargetClass cls) {
  switch (cls) {
    case TargetClass::Public: return "公网地址";
    case TargetClass::Unspecified: return "未指定地址";
    case TargetClass::Loopback: return "本机回环地址";
    case TargetClass::Private: return "内网地址";
    case TargetClass::LinkLocal: return "链路本地地址";
    case TargetClass::CGNAT: return "运营商级 NAT 地址";
    case TargetClass::Multicast: return "组播地址";
    case TargetClass::Documentation: return "文档示例地址";
    case TargetClass::Reserved: return "保留地址";
  }
  return "该地址";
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
  // What cannot be told to be routed out is not run: a run must not find a
  // way the kernel would not say it takes.
  if (!type) return "无法确认本机通往该地址的路由";
  switch (type.value()) {
    case kernel::RouteType::Unicast:
    case kernel::RouteType::Other: return std::nullopt;
    case kernel::RouteType::Local:
    case kernel::RouteType::Anycast: return "不允许探测本机或与本机直连的网络";
    case kernel::RouteType::Broadcast: return "不允许探测广播地址";
    case kernel::RouteType::Multicast: return reason(TargetClass::Multicast);
    // No route matches, `throw`, a rule that drops it (`ip rule ...
    // unreachable`): the kernel answers "network unreachable".
    case kernel::RouteType::NoRoute:
    case kernel::RouteType::Blackhole:
    case kernel::RouteType::Unreachable:
    case kernel::RouteType::Prohibit: return "本机的路由不通往该地址";
  }
  return std::nullopt;
}

TargetClass Classify(const Address16& address) {
  if (pelkora::IsIPv4Mapped(address)) {
    if (const auto cls = lookUp(kIPv4, address)) return *cls;
    if (pelkora::IsPrivateIPv4(address)) return TargetClass::Private;
    return TargetClass::Public;
  }
  if (const auto v4 = nat64Target(address)) return Classify(*v4);
  if (const auto cls = lookUp(kIPv6, address)) return *cls;
  if (pelkora::IsPrivateIPv6(address)) return TargetClass::Private;
  if (!kGlobalUnicast.Contains(address)) return TargetClass::Reserved;
  return TargetClass::Public;
}

pelkora::Result<TargetPolicy> TargetPolicy::Make(bool loopbackService, const std::vector<std::string>& allow,
                                                 std::shared_ptr<const LocalNetworks> local) {
  TargetPolicy policy;
  policy.loopbackService_ = loopbackService;
  policy.local_ = std::move(local);
  for (const std::string& text : allow) {
    const auto cidr = pelkora::ParseCidr(text);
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
