// SPDX-License-Identifier: Apache-2.0
// Who may use a personal service: Host names, the key and Sec-Fetch-Site,
// decided without a server; and the log's view of a path with a key in it.
#include "service/http/guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/http/routes.h"

namespace service::http {
namespace {

constexpr const char* kKey = "abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE";

Guard personal(std::uint16_t port = 47815, bool tls = false) { return Guard{true, port, tls, kKey}; }

TEST(Guard, HostNamesThePersonalServiceOrNothingIsAnswered) {
  struct Case {
    std::optional<std::string> host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:47815", true},
      {"[::1]:47815", true},
      {"localhost:47815", true},
      {"LOCALHOST:47815", true},
      {std::nullopt, false},  // none, or more than one
      {"", false},
      {"127.0.0.1", false},  // port 80 by default
      {"127.0.0.1:47816", false},
      {"127.0.0.1:047815", false},
      {"127.0.0.1:47815:1", false},
      {"127.0.0.2:47815", false},
      {"127.1:47815", false},
      {"0x7f000001:47815", false},
      {"[::ffff:127.0.0.1]:47815", false},
      {"[::1]", false},
      {"[::1:47815", false},
      {"localhost.:47815", false},
      {"localhost.attacker.example:47815", false},
      {"rebind.attacker.example:47815", false},
      {"127.0.0.1.nip.io:47815", false},
      {"127.0.0.1:47815 ", false},
      {"user@127.0.0.1:47815", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostAllowed(personal(), c.host), c.allowed) << c.host.value_or("(none)");
  }
  // Without a port only on the scheme's default one.
  EXPECT_TRUE(HostAllowed(personal(80), std::string_view("localhost")));
  EXPECT_FALSE(HostAllowed(personal(80, true), std::string_view("localhost")));
  EXPECT_TRUE(HostAllowed(personal(443, true), std::string_view("[::1]")));
  // A public service answers every name: its proxy or its clients choose it.
  const Guard pub{false, 8443, true, ""};
  EXPECT_TRUE(HostAllowed(pub, std::string_view("ip.example.org")));
  EXPECT_TRUE(HostAllowed(pub, std::nullopt));
}

TEST(Guard, AToolRunsOnlyWithTheKeyAndNeverForAnotherSite) {
  const std::string key = kKey;
  struct Case {
    std::string target;
    std::vector<std::string_view> fetchSite;
    ToolGate gate;
  };
  const std::vector<Case> cases = {
      {"/ping/8.8.8.8?key=" + key, {}, ToolGate::Run},               // a browser without Sec-Fetch-Site
      {"/ping/8.8.8.8?key=" + key, {"none"}, ToolGate::Run},         // opened by Pelkora
      {"/ping/8.8.8.8?key=" + key, {"same-origin"}, ToolGate::Run},  // the confirm form, an index link
      {"/tcping/8.8.8.8?port=22&key=" + key, {}, ToolGate::Run},
      {"/tcping/8.8.8.8?key=" + key + "&port=22", {}, ToolGate::Run},
      {"/ping/8.8.8.8?key=" + key, {"cross-site"}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key, {"Cross-Site"}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key, {"same-site"}, ToolGate::Confirm},
      // Anything else a client puts there, and any repeat, is another site.
      {"/ping/8.8.8.8?key=" + key, {""}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key, {"None"}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key, {"same-origin "}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key, {"other"}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key, {"none", "none"}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key, {"same-origin", "cross-site"}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key, {"cross-site", "same-origin"}, ToolGate::Confirm},
      {"/ping/8.8.8.8", {}, ToolGate::Confirm},
      {"/ping/8.8.8.8?", {}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=", {}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key", {}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key.substr(1), {}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key + "x", {}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=" + key.substr(0, key.size() - 1) + "F", {}, ToolGate::Confirm},
      {"/ping/8.8.8.8?KEY=" + key, {}, ToolGate::Confirm},
      {"/ping/8.8.8.8?xkey=" + key, {}, ToolGate::Confirm},
      {"/ping/8.8.8.8?key=%61" + key.substr(1), {}, ToolGate::Confirm},  // never decoded
      {"/ping/8.8.8.8?key=wrong&key=" + key, {}, ToolGate::Confirm},     // the first one counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckToolRun(personal(), c.target, c.fetchSite), c.gate)
        << c.target << " " << c.fetchSite.size() << " " << (c.fetchSite.empty() ? "" : c.fetchSite[0]);
  }
  // A public service needs no key: its policy keeps tools off private targets.
  const Guard pub{false, 8443, true, ""};
  const std::vector<std::string_view> crossSite{"cross-site"};
  EXPECT_EQ(CheckToolRun(pub, "/ping/8.8.8.8", crossSite), ToolGate::Run);
}

TEST(Guard, KeysAreRandomUrlSafeAndComparedWhole) {
  const std::string a = NewKey();
  const std::string b = NewKey();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 43u);
  EXPECT_TRUE(ValidKey(a));
  EXPECT_TRUE(KeyMatches(a, a));
  EXPECT_FALSE(KeyMatches(a, b));
  EXPECT_FALSE(KeyMatches("", ""));  // a service without a key runs nothing by key
  EXPECT_FALSE(KeyMatches(a, a.substr(0, 10)));
  for (const std::string& bad :
       std::vector<std::string>{"", "short", "with space in it and long enough", "percent%41andlongenough12345",
                                "quote\"andlongenoughxxxxxxxxx", std::string(300, 'a')}) {
    EXPECT_FALSE(ValidKey(bad)) << bad;
  }
}

TEST(Guard, TheLogNeverHoldsTheKey) {
  EXPECT_EQ(WithoutKey("/tcping/<address>"), "/tcping/<address>");
  EXPECT_EQ(WithoutKey(std::string("/tcping/1.2.3.4?port=22&key=") + kKey), "/tcping/1.2.3.4?port=22&key=<key>");
  EXPECT_EQ(WithoutKey(std::string("/x?key=") + kKey + "&key=" + kKey + "&a=1"), "/x?key=<key>&key=<key>&a=1");
  // A path cut for the log ("...") loses the rest of the key too.
  EXPECT_EQ(WithoutKey(LogSafe(std::string("/ping/1.2.3.4?key=") + kKey, 30)), "/ping/1.2.3.4?key=<key>");
}

}  // namespace
}  // namespace service::http
