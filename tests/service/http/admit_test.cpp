// SPDX-License-Identifier: Apache-2.0
// Whether a tool page may run, for each way a request can come: the guard,
// the target policy and the limiter in their order, with real ones of each.
#include "service/http/admit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace service::http {
namespace {

constexpr const char* kKey = "abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE";

using Kind = Admission::Kind;

TEST(Admit, GuardThenTargetPolicyThenLimiter) {
  struct Case {
    const char* name;
    bool personal;
    std::string target;
    const char* fetchSite;
    bool head;
    bool busy;  // the client already holds the one run it may
    Kind kind;
    int status;
  } cases[] = {
      // A personal service: the key decides, and another site never runs.
      {"personal with key", true, "/ping/127.0.0.1?key=" + std::string(kKey), "", false, false, Kind::Run, 200},
      {"personal from its own form", true, "/ping/10.0.0.1?key=" + std::string(kKey), "same-origin", false, false,
       Kind::Run, 200},
      {"personal without key", true, "/ping/127.0.0.1", "", false, false, Kind::Confirm, 200},
      {"personal, wrong key", true, "/ping/127.0.0.1?key=x", "", false, false, Kind::Confirm, 200},
      {"personal, a site's own word unknown", true, "/ping/127.0.0.1?key=" + std::string(kKey), "Same-Origin", false,
       false, Kind::Confirm, 200},
      {"personal, another site with the key", true, "/ping/127.0.0.1?key=" + std::string(kKey), "cross-site", false,
       false, Kind::Confirm, 200},
      // The guard comes first: no key, no refusal or busy page either.
      {"personal without key, busy", true, "/ping/127.0.0.1", "", false, true, Kind::Confirm, 200},
      {"personal with key, busy", true, "/ping/127.0.0.1?key=" + std::string(kKey), "", false, true, Kind::Busy, 429},
      {"personal HEAD, busy", true, "/ping/127.0.0.1?key=" + std::string(kKey), "", true, true, Kind::Run, 200},
      // A public service: no key, but the target policy.
      {"public", false, "/ping/8.8.8.8", "cross-site", false, false, Kind::Run, 200},
      {"public, loopback", false, "/ping/127.0.0.1", "", false, false, Kind::Refused, 403},
      {"public, private", false, "/traceroute/10.1.2.3", "", false, false, Kind::Refused, 403},
      {"public, allowed range", false, "/ping/192.168.7.1", "", false, false, Kind::Run, 200},
      {"public, refused before busy", false, "/ping/127.0.0.1", "", false, true, Kind::Refused, 403},
      {"public, busy", false, "/ping/8.8.8.8", "", false, true, Kind::Busy, 429},
      {"public HEAD, busy", false, "/ping/8.8.8.8", "", true, true, Kind::Run, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Guard guard{c.personal, 47815, false, c.personal ? kKey : ""};
    auto policy = tools::TargetPolicy::Make(c.personal, {"192.168.7.0/24"});
    ASSERT_TRUE(policy);
    auto limiter = tools::RunLimiter::Make(8, 1);
    const std::string client = "client";
    std::optional<tools::RunLimiter::Slot> held;
    if (c.busy) {
      held = limiter->TryAcquire(client);
      ASSERT_TRUE(held);
    }
    const Route route = Resolve(c.head ? "HEAD" : "GET", c.target);
    ASSERT_EQ(route.kind, RouteKind::Tool);
    std::vector<std::string_view> fetchSite;
    if (*c.fetchSite != '\0') fetchSite.push_back(c.fetchSite);
    const Admission a = Admit(guard, policy.value(), *limiter, ToolAsk{route, c.target, fetchSite, client});
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.reason.empty(), c.kind == Kind::Run || c.kind == Kind::Confirm) << a.reason;
    // A run of a GET holds its slot; nothing else holds one.
    EXPECT_EQ(a.slot.has_value(), c.kind == Kind::Run && !c.head);
    EXPECT_EQ(limiter->Running(), (c.busy ? 1u : 0u) + (a.slot ? 1u : 0u));
  }
}

TEST(Admit, TheRunsSlotIsFreedWithTheAdmission) {
  const Guard guard{};
  auto policy = tools::TargetPolicy::Make(false, {});
  ASSERT_TRUE(policy);
  auto limiter = tools::RunLimiter::Make(1, 1);
  const Route route = Resolve("GET", "/ping/8.8.8.8");
  {
    const Admission a = Admit(guard, policy.value(), *limiter, ToolAsk{route, "/ping/8.8.8.8", {}, "a"});
    ASSERT_EQ(a.kind, Kind::Run);
    // The overall cap counts every client.
    EXPECT_EQ(Admit(guard, policy.value(), *limiter, ToolAsk{route, "/ping/8.8.8.8", {}, "b"}).kind, Kind::Busy);
  }
  EXPECT_EQ(limiter->Running(), 0u);
  EXPECT_EQ(Admit(guard, policy.value(), *limiter, ToolAsk{route, "/ping/8.8.8.8", {}, "b"}).kind, Kind::Run);
}

}  // namespace
}  // namespace service::http
