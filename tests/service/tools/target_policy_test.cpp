// SPDX-License-Identifier: Apache-2.0
#include "service/tools/target_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "address/address.h"

namespace service::tools {
namespace {

pelkora::Address16 Addr(const std::string& text) {
  const auto a = pelkora::ParseAddress(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(pelkora::Address16{});
}

struct ClassCase {
  const char* address;
  TargetClass expected;
};

// Both ends of every range, and the first address outside where it borders
// public space.
const ClassCase kClassCases[] = {
    {"0.0.0.0", TargetClass::Unspecified},
    {"0.255.255.255", TargetClass::Unspecified},
    {"1.0.0.0", TargetClass::Public},
    {"9.255.255.255", TargetClass::Public},
    {"10.0.0.0", TargetClass::Private},
    {"10.255.255.255", TargetClass::Private},
    {"11.0.0.0", TargetClass::Public},
    {"100.63.255.255", TargetClass::Public},
    {"100.64.0.0", TargetClass::CGNAT},
    {"100.127.255.255", TargetClass::CGNAT},
    {"100.128.0.0", TargetClass::Public},
    {"126.255.255.255", TargetClass::Public},
    {"127.0.0.0", TargetClass::Loopback},
    {"127.0.0.1", TargetClass::Loopback},
    {"127.255.255.255", TargetClass::Loopback},
    {"128.0.0.0", TargetClass::Public},
    {"169.253.255.255", TargetClass::Public},
    {"169.254.0.0", TargetClass::LinkLocal},
    {"169.254.255.255", TargetClass::LinkLocal},
    {"169.255.0.0", TargetClass::Public},
    {"172.15.255.255", TargetClass::Public},
    {"172.16.0.0", TargetClass::Private},
    {"172.31.255.255", TargetClass::Private},
    {"172.32.0.0", TargetClass::Public},
    {"191.255.255.255", TargetClass::Public},
    {"192.0.0.0", TargetClass::Reserved},
    {"192.0.0.255", TargetClass::Reserved},
    {"192.0.1.0", TargetClass::Public},
    {"192.0.2.0", TargetClass::Documentation},
    {"192.0.2.255", TargetClass::Documentation},
    {"192.0.3.0", TargetClass::Public},
    {"192.88.98.255", TargetClass::Public},
    {"192.88.99.0", TargetClass::Reserved},
    {"192.88.99.255", TargetClass::Reserved},
    {"192.88.100.0", TargetClass::Public},
    {"192.167.255.255", TargetClass::Public},
    {"192.168.0.0", TargetClass::Private},
    {"192.168.255.255", TargetClass::Private},
    {"192.169.0.0", TargetClass::Public},
    {"198.17.255.255", TargetClass::Public},
    {"198.18.0.0", TargetClass::Reserved},
    {"198.19.255.255", TargetClass::Reserved},
    {"198.20.0.0", TargetClass::Public},
    {"198.51.99.255", TargetClass::Public},
    {"198.51.100.0", TargetClass::Documentation},
    {"198.51.100.255", TargetClass::Documentation},
    {"198.51.101.0", TargetClass::Public},
    {"203.0.112.255", TargetClass::Public},
    {"203.0.113.0", TargetClass::Documentation},
    {"203.0.113.255", TargetClass::Documentation},
    {"203.0.114.0", TargetClass::Public},
    {"223.255.255.255", TargetClass::Public},
    {"224.0.0.0", TargetClass::Multicast},
    {"239.255.255.255", TargetClass::Multicast},
    {"240.0.0.0", TargetClass::Reserved},
    {"255.255.255.254", TargetClass::Reserved},
    {"255.255.255.255", TargetClass::Reserved},
    {"8.8.8.8", TargetClass::Public},

    {"::", TargetClass::Unspecified},
    {"::1", TargetClass::Loopback},
    {"::2", TargetClass::Reserved},  // outside 2000::/3: unassigned
    {"::ffff:8.8.8.8", TargetClass::Public},
    {"::ffff:10.1.2.3", TargetClass::Private},
    {"::ffff:127.0.0.1", TargetClass::Loopback},
    {"::ffff:0.0.0.0", TargetClass::Unspecified},
    // NAT64, well-known prefix: the class of the IPv4 address it stands for.
    {"64:ff9b::8.8.8.8", TargetClass::Public},
    {"64:ff9b::10.0.0.1", TargetClass::Private},
    {"64:ff9b::127.0.0.1", TargetClass::Loopback},
    {"64:ff9b::192.0.2.1", TargetClass::Documentation},
    {"64:ff9b::ffff:ffff", TargetClass::Reserved},
    {"64:ff9b:0:0:0:1::", TargetClass::Reserved},  // just past the /96
    // NAT64, local-use prefix.
    {"64:ff9b:1::", TargetClass::Reserved},
    {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", TargetClass::Reserved},
    {"100::", TargetClass::Reserved},
    {"100::ffff:ffff:ffff:ffff", TargetClass::Reserved},
    {"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Reserved},
    {"2000::", TargetClass::Public},
    {"2001::", TargetClass::Reserved},
    {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Reserved},
    {"2001:200::", TargetClass::Public},
    {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Public},
    {"2001:db8::", TargetClass::Documentation},
    {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Documentation},
    {"2001:db9::", TargetClass::Public},
    {"2001:4860:4860::8888", TargetClass::Public},
    {"2001:ffff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Public},
    {"2002::", TargetClass::Reserved},
    {"2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Reserved},
    {"2003::", TargetClass::Public},
    {"3ffe:ffff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Public},
    {"3fff::", TargetClass::Documentation},
    {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Documentation},
    {"3fff:1000::", TargetClass::Public},
    {"3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Public},
    {"4000::", TargetClass::Reserved},
    {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Reserved},
    {"fc00::", TargetClass::Private},
    {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Private},
    {"fe00::", TargetClass::Reserved},
    {"fe80::", TargetClass::LinkLocal},
    {"FE80::1", TargetClass::LinkLocal},
    {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::LinkLocal},
    {"fec0::", TargetClass::Reserved},
    {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Reserved},
    {"ff00::", TargetClass::Multicast},
    {"ff02::1", TargetClass::Multicast},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", TargetClass::Multicast},
};

TEST(ClassifyTest, EdgesOfEveryRange) {
  for (const ClassCase& c : kClassCases) {
    EXPECT_EQ(Classify(Addr(c.address)), c.expected) << c.address;
  }
}

// The app's private test and the service's classes agree: what the app
// shows as private is private, loopback or link-local here, and every
// private class here is private to the app.
TEST(ClassifyTest, AgreesWithTheSharedPrivateRanges) {
  for (const ClassCase& c : kClassCases) {
    const bool shared = pelkora::IsPrivate(Addr(c.address));
    const TargetClass cls = Classify(Addr(c.address));
    if (shared) {
      EXPECT_TRUE(cls == TargetClass::Private || cls == TargetClass::Loopback || cls == TargetClass::LinkLocal)
          << c.address;
    }
    if (cls == TargetClass::Private && !std::string(c.address).starts_with("64:ff9b:")) {
      EXPECT_TRUE(shared) << c.address;  // NAT64 is the service's alone
    }
  }
}

TEST(TargetPolicyTest, PublicServiceRefusesSpecialTargetsWithAReason) {
  const auto policy = TargetPolicy::Make(false, {});
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_FALSE(policy.value().Check(Addr("8.8.8.8")));
  EXPECT_FALSE(policy.value().Check(Addr("2001:4860:4860::8888")));
  const struct {
    const char* address;
    const char* reason;
  } refused[] = {
      {"10.0.0.1", "不允许探测内网地址"},
      {"fd00::1", "不允许探测内网地址"},
      {"127.0.0.1", "不允许探测本机回环地址"},
      {"::1", "不允许探测本机回环地址"},
      {"0.0.0.0", "不允许探测未指定地址"},
      {"169.254.1.1", "不允许探测链路本地地址"},
      {"100.64.0.1", "不允许探测运营商级 NAT 地址"},
      {"224.0.0.1", "不允许探测组播地址"},
      {"2001:db8::1", "不允许探测文档示例地址"},
      {"255.255.255.255", "不允许探测保留地址"},
      {"64:ff9b::192.168.1.1", "不允许探测内网地址"},
  };
  for (const auto& r : refused) {
    const pelkora::Error e = policy.value().Check(Addr(r.address));
    EXPECT_TRUE(e) << r.address;
    EXPECT_EQ(e.message(), r.reason) << r.address;
  }
}

TEST(TargetPolicyTest, AllowListOpensOnlyItsRanges) {
  const auto policy = TargetPolicy::Make(false, {"10.1.0.0/16", "fd00::/8", "192.0.2.7/32", "::ffff:172.16.0.0/108"});
  ASSERT_TRUE(policy) << policy.error().message();
  const TargetPolicy& p = policy.value();
  EXPECT_FALSE(p.Check(Addr("10.1.0.0")));
  EXPECT_FALSE(p.Check(Addr("10.1.255.255")));
  EXPECT_TRUE(p.Check(Addr("10.2.0.0")));
  EXPECT_TRUE(p.Check(Addr("10.0.255.255")));
  EXPECT_FALSE(p.Check(Addr("fd12::1")));
  EXPECT_TRUE(p.Check(Addr("fc00::1")));
  EXPECT_FALSE(p.Check(Addr("192.0.2.7")));
  EXPECT_TRUE(p.Check(Addr("192.0.2.8")));
  EXPECT_FALSE(p.Check(Addr("172.31.255.255")));  // an IPv4 range written in its IPv6 form
  EXPECT_TRUE(p.Check(Addr("127.0.0.1")));
  EXPECT_FALSE(p.Check(Addr("1.1.1.1")));

  const auto everything = TargetPolicy::Make(false, {"0.0.0.0/0", "::/0"});
  ASSERT_TRUE(everything);
  EXPECT_FALSE(everything.value().Check(Addr("127.0.0.1")));
  EXPECT_FALSE(everything.value().Check(Addr("ff02::1")));
}

TEST(TargetPolicyTest, LoopbackServiceAllowsEverything) {
  const auto policy = TargetPolicy::Make(true, {});
  ASSERT_TRUE(policy);
  for (const char* a : {"127.0.0.1", "::1", "10.0.0.1", "fe80::1", "224.0.0.1", "0.0.0.0", "8.8.8.8"}) {
    EXPECT_FALSE(policy.value().Check(Addr(a))) << a;
  }
}

TEST(TargetPolicyTest, MalformedRangesAreErrorsNamingThem) {
  for (const char* bad : {"",
                          "10.0.0.0",
                          "10.0.0.0/",
                          "/8",
                          "10.0.0.0/33",
                          "10.0.0.0/08",
                          "10.0.0.0/-8",
                          "10.0.0.0/+8",
                          "10.0.0.0/8/8",
                          "10.0.0.0/ 8",
                          " 10.0.0.0/8",
                          "10.0.0/8",
                          "010.0.0.0/8",
                          "10.0.0.1/8",
                          "10.1.0.0/15",
                          "fd00::/129",
                          "fd00::1/8",
                          "fd00::/1000",
                          "fe80::1%lo/64",
                          "[fd00::]/8",
                          "localhost/32",
                          "0.0.0.1/0"}) {
    const auto policy = TargetPolicy::Make(false, {"8.8.8.0/24", bad});
    ASSERT_FALSE(policy) << bad;
    EXPECT_NE(policy.error().message().find("'" + std::string(bad) + "'"), std::string::npos)
        << policy.error().message();
  }
  EXPECT_TRUE(TargetPolicy::Make(false, {"0.0.0.0/0", "255.255.255.255/32", "::/0", "::ffff:0:0/96", "fe80::/10"}));
}

TEST(TargetPolicyTest, APublicServiceRefusesItsHostsOwnNetworksUnlessAllowed) {
  // Stands in for the interfaces: a public address with its /24 and a
  // point-to-point peer, read again on every refresh.
  std::mutex mu;
  std::vector<Cidr> ranges = {*ParseCidr("11.22.33.0/24"), *ParseCidr("11.22.33.44/32"), *ParseCidr("2a01:4f8::/64"),
                              *ParseCidr("12.0.0.1/32")};
  const auto local = LocalNetworks::Start(std::chrono::hours(1), [&] {
    std::lock_guard lock(mu);
    return ranges;
  });
  const auto policy = TargetPolicy::Make(false, {"11.22.33.128/25"}, local);
  ASSERT_TRUE(policy);
  const TargetPolicy& p = policy.value();
  for (const char* a : {"11.22.33.44", "11.22.33.1", "2a01:4f8::1", "2a01:4f8::ffff:1", "12.0.0.1",
                        "::ffff:11.22.33.44", "64:ff9b::b16:212c"}) {
    const pelkora::Error e = p.Check(Addr(a));
    EXPECT_TRUE(e) << a;
    EXPECT_EQ(e.message(), "不允许探测本机或与本机直连的网络") << a;
  }
  for (const char* a : {"11.22.34.1", "2a01:4f8:0:1::1", "12.0.0.2", "11.22.33.200"}) {  // the last one is allowed
    EXPECT_FALSE(p.Check(Addr(a))) << a;
  }
  // A personal service reaches its own host, as its user can.
  EXPECT_FALSE(TargetPolicy::Make(true, {}, local).value().Check(Addr("11.22.33.44")));

  // An address added later is refused once the interfaces are read again.
  {
    std::lock_guard lock(mu);
    ranges.push_back(*ParseCidr("13.0.0.0/16"));
  }
  EXPECT_FALSE(p.Check(Addr("13.0.1.1")));
  local->Refresh();
  EXPECT_TRUE(p.Check(Addr("13.0.1.1")));
}

TEST(TargetPolicyTest, LocalNetworksAreReadAgainOnTheirOwnThread) {
  std::atomic<int> reads{0};
  {
    const auto local = LocalNetworks::Start(std::chrono::milliseconds(10), [&] {
      ++reads;
      return std::vector<Cidr>{};
    });
    while (reads < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }  // stops the thread
  const int after = reads;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reads, after);
}

TEST(TargetPolicyTest, TheRealInterfacesIncludeLoopback) {
  const std::vector<Cidr> ranges = LocalNetworks::ReadInterfaces();
  bool loopback = false;
  for (const Cidr& c : ranges) loopback = loopback || (c.Contains(Addr("127.0.0.1")) && c.prefix == 104);
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace service::tools
