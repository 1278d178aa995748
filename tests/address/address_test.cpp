// SPDX-License-Identifier: Apache-2.0
// The address part's promises, each at its edges: the text form, socket
// addresses, the private ranges on the bytes, ranges and client keys, and
// the one host:port splitter.
#include "address/address.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <gtest/gtest.h>

#include <string>

namespace pelkora {
namespace {

// Only for literals known to parse: the result is unwrapped unchecked, so text that should be
// rejected needs a direct call to ParseAddress.
Address16 A(const char* text) { return ParseAddress(text).value(); }

TEST(Address, TextFormIsCanonicalAndReadsBack) {
  const struct {
    const char* in;
    const char* text;
  } cases[] = {
      {"8.8.8.8", "8.8.8.8"},
      {"::ffff:1.2.3.4", "1.2.3.4"},  // held IPv4-mapped: shown as IPv4
      {"2001:DB8:0:0:0:0:0:A", "2001:db8::a"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::", "::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},  // the longer run of zeros
      {"fe80::1", "fe80::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AddressText(A(c.in)), c.text);
    // Compares parsed values, not spellings, since several spellings share one text:
    // "2001:DB8:0:0:0:0:0:A" prints as "2001:db8::a", which must read back as the same address.
    EXPECT_EQ(ParseAddress(AddressText(A(c.in))), A(c.in));
  }
  EXPECT_TRUE(IsLoopback(A("127.255.0.1")));
  EXPECT_TRUE(IsLoopback(A("::1")));
  EXPECT_FALSE(IsLoopback(A("::2")));
  EXPECT_FALSE(IsLoopback(A("128.0.0.1")));
  EXPECT_FALSE(IsLoopback(A("::ffff:0:7f00:1")));  // not IPv4-mapped: an IPv6 address
}

TEST(Address, SocketAddressesBothWays) {
  for (const char* text : {"192.0.2.7", "2001:db8::7"}) {
    SCOPED_TRACE(text);
    // Left uninitialized, so the family, port and address read below have to come from ToSockaddr.
    sockaddr_storage ss;
    const socklen_t length = ToSockaddr(A(text), 8443, ss);
    const bool v4 = IsIPv4Mapped(A(text));
    EXPECT_EQ(ss.ss_family, v4 ? AF_INET : AF_INET6);
    EXPECT_EQ(length, v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    // The port is held in network byte order: 8443 is 0x20FB, stored as the bytes 20 FB.
    EXPECT_EQ(v4 ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port,
              htons(8443));
    EXPECT_EQ(FromSockaddr(reinterpret_cast<const sockaddr*>(&ss)), A(text));
  }
  // A family that carries no IP address, like a null pointer, gives an empty result.
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(FromSockaddr(&other));
  EXPECT_FALSE(FromSockaddr(nullptr));
}

TEST(Address, PrivateRangesOnTheBytes) {
  const struct {
    const char* address;
    bool v4;
    bool v6;
  } cases[] = {
      {"10.0.0.0", true, false},
      {"10.255.255.255", true, false},
      {"9.255.255.255", false, false},
      {"11.0.0.0", false, false},
      {"172.16.0.0", true, false},
      {"172.31.255.255", true, false},
      {"172.15.255.255", false, false},
      {"172.32.0.0", false, false},
      {"192.168.0.1", true, false},
      {"192.169.0.0", false, false},
      {"127.0.0.1", true, false},
      {"169.254.1.1", false, false},
      {"fc00::", false, true},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, true},
      {"fe00::", false, false},
      {"fe80::1", false, true},
      {"febf:ffff::", false, true},
      {"fec0::", false, false},
      {"::1", false, false},
      {"::ffff:10.0.0.1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsPrivateIPv4(A(c.address)), c.v4);
    EXPECT_EQ(IsPrivateIPv6(A(c.address)), c.v6);
    EXPECT_EQ(IsPrivate(A(c.address)), c.v4 || c.v6);
  }
}

TEST(Address, RangesAndClientKeys) {
  const struct {
    const char* text;
    bool ok;
  } cidrs[] = {
      {"10.0.0.0/8", true},   {"10.1.2.3/8", false},   {"0.0.0.0/0", true},  {"1.2.3.4/32", true},
      {"1.2.3.4/33", false},  {"::ffff:0:0/96", true}, {"fd00::/8", true},   {"2001:db8::/129", false},
      {"10.0.0.0/08", false}, {"10.0.0.0", false},     {"10.0.0.0/", false}, {"x/8", false},
  };
  for (const auto& c : cidrs) EXPECT_EQ(ParseCidr(c.text).has_value(), c.ok) << c.text;
  const Cidr net = *ParseCidr("172.16.0.0/12");
  // Prefixes count over all 128 bits: an IPv4 address follows 96 fixed bits, so /12 is held as
  // 108.
  EXPECT_EQ(net.prefix, 96u + 12);
  EXPECT_TRUE(net.Contains(A("172.31.255.255")));
  EXPECT_FALSE(net.Contains(A("172.32.0.0")));
  // Bits past the prefix are cleared: 104 bits keep just the first IPv4 byte, 10.
  EXPECT_EQ(RangeOf(A("10.1.2.3"), 96 + 8).base, A("10.0.0.0"));
  // A prefix beyond 128 is capped, not refused.
  EXPECT_EQ(RangeOf(A("2001:db8::1"), 500).prefix, 128u);

  EXPECT_EQ(ClientKey(A("2001:db8:1:2::1")), ClientKey(A("2001:db8:1:2:ffff::9")));  // one /64
  EXPECT_NE(ClientKey(A("2001:db8:1:2::1")), ClientKey(A("2001:db8:1:3::1")));
  EXPECT_NE(ClientKey(A("192.0.2.1")), ClientKey(A("192.0.2.2")));
  // The second argument is the IPv4 prefix: at 24 both addresses reduce to 192.0.2.0.
  EXPECT_EQ(ClientKey(A("192.0.2.1"), 24), ClientKey(A("192.0.2.200"), 24));
  // Prefix 0 drops all 32 IPv4 bits, so only the family can still tell these two apart.
  EXPECT_NE(ClientKey(A("::")), ClientKey(A("0.0.0.0"), 0));  // the families never share a key
}

// A missing port and an empty one stay distinct: "localhost" has none, "localhost:" has "".
// Without brackets the first colon splits, so an IPv6 host needs them.
TEST(Address, OneSplitterForHostAndPort) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    bool bracketed;
    const char* port;  // nullptr: none
  } cases[] = {
      {"127.0.0.1:47815", true, "127.0.0.1", false, "47815"},
      {"localhost", true, "localhost", false, nullptr},
      {"localhost:", true, "localhost", false, ""},
      {"[::1]:80", true, "::1", true, "80"},
      {"[::1]", true, "::1", true, nullptr},
      {"[::1]:", true, "::1", true, ""},
      {"a:b:c", true, "a", false, "b:c"},  // the port is the caller's to check
      {"", true, "", false, nullptr},
      {"[::1", false, "", false, nullptr},
      {"[::1]x", false, "", false, nullptr},
      {"[::1]]:80", false, "", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = SplitHostPort(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) continue;
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->bracketed, c.bracketed);
    // Stops the test on a mismatch, because the dereference below needs a port to be there.
    ASSERT_EQ(got->port.has_value(), c.port != nullptr);
    if (c.port) {
      EXPECT_EQ(*got->port, c.port);
    }
  }
}

}  // namespace
}  // namespace pelkora
