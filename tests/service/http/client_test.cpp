// SPDX-License-Identifier: Apache-2.0
// Who a request is from, behind a proxy or not, and the connections each
// client may hold.
#include "service/http/client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace service::http {
namespace {

using pelkora::ParseAddress;

TEST(Client, TheProxysOwnEntryOfXForwardedForNamesTheClient) {
  const struct {
    const char* field;
    const char* client;  // nullptr: none
  } cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"10.0.0.1, 203.0.113.9", "203.0.113.9"},  // what the client sent comes first
      {"10.0.0.1,\t 2001:db8::7 \t", "2001:db8::7"},
      {"", nullptr},
      {"203.0.113.9, ", nullptr},
      {"203.0.113.9:443", nullptr},
      {"[2001:db8::7]", nullptr},
      {"unknown", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const auto got = ForwardedClient(c.field);
    ASSERT_EQ(got.has_value(), c.client != nullptr);
    if (got) {
      EXPECT_EQ(*got, *ParseAddress(c.client));
    }
  }
}

TEST(Client, DirectClientsHoldSlotsFromAcceptAndProxiedOnesPerRequest) {
  const auto proxy = ParseAddress("192.0.2.1");
  const auto a = ParseAddress("198.51.100.1");
  const auto sameSlash64 = ParseAddress("2001:db8:1:2::2");
  const auto v6 = ParseAddress("2001:db8:1:2::1");
  ClientSlots slots(2, 32, 64, {*pelkora::ParseCidr("192.0.2.0/24")});

  EXPECT_TRUE(slots.IsProxy(*proxy));
  EXPECT_FALSE(slots.IsProxy(*a));
  EXPECT_EQ(slots.Key(*v6), slots.Key(*sameSlash64));  // one client per /64
  EXPECT_NE(slots.Key(*a), slots.Key(*v6));

  // Two connections per client, the third closed at accept.
  auto first = slots.Accept(*v6);
  auto second = slots.Accept(*sameSlash64);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(slots.Accept(*v6));
  EXPECT_TRUE(slots.Accept(*a));  // another client is still served
  first.reset();
  EXPECT_TRUE(slots.Accept(*v6));

  // A proxy's connections hold nothing until a request names its client.
  std::vector<ClientSlots::Hold> viaProxy;
  for (int i = 0; i < 3; ++i) {
    auto hold = slots.Accept(*proxy);
    ASSERT_TRUE(hold);
    EXPECT_FALSE(hold->slot);
    viaProxy.push_back(std::move(*hold));
  }
  const std::string c = slots.Key(*ParseAddress("203.0.113.5"));
  EXPECT_TRUE(slots.Claim(viaProxy[0], c));
  EXPECT_TRUE(slots.Claim(viaProxy[0], c));  // the same client again: the same slot
  EXPECT_TRUE(slots.Claim(viaProxy[1], c));
  EXPECT_FALSE(slots.Claim(viaProxy[2], c));
  // A connection whose next request names another client gives its slot up.
  EXPECT_TRUE(slots.Claim(viaProxy[1], slots.Key(*a)));
  EXPECT_TRUE(slots.Claim(viaProxy[2], c));
}

}  // namespace
}  // namespace service::http
