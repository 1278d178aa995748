// SPDX-License-Identifier: Apache-2.0
// The Windows resolver (DnsQuery_W) under Wine, against real DNS servers.
// It runs inside the network namespace that names_under_wine.py makes, where
// nothing routes out: dnsmasq on 127.0.0.1:53 is the system's server
// (resolv.conf, whose three-second timeout is longer than the deadlines
// here), another on 127.0.0.3:53 answers differently, and 127.0.0.2:53 is
// a socket that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service/dns/resolver.h"
#include "tests/service/dns/answers.h"

namespace service::dns {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::Answers;

std::shared_ptr<Resolver> start(std::vector<std::string> servers, std::chrono::milliseconds timeout = 2000ms) {
  ResolverOptions o;
  o.servers = std::move(servers);
  o.timeout = timeout;
  auto r = Resolver::Start(o);
  EXPECT_TRUE(r) << r.error().message();
  return r ? r.value() : nullptr;
}

std::string forwardText(Resolver& r, const std::string& name, bool ipv6) {
  Answers<ForwardAnswer> w;
  r.Forward(name, ipv6, w.Done());
  const auto a = w.Get();
  if (!a) return "no answer";
  switch (a->kind) {
    case ForwardAnswer::Kind::NoSuchName: return "no such name";
    case ForwardAnswer::Kind::Failed: return "failed: " + a->why;
    case ForwardAnswer::Kind::Addresses: break;
  }
  std::string text;
  for (const auto& address : a->addresses) text += (text.empty() ? "" : " ") + pelkora::AddressText(address);
  return text;
}

std::string reverseText(Resolver& r, const char* address) {
  Answers<ReverseAnswer> w;
  r.Reverse(*pelkora::ParseAddress(address), w.Done());
  const auto a = w.Get();
  if (!a) return "no answer";
  if (a->kind == ReverseAnswer::Kind::NoName) return "no name";
  if (a->kind == ReverseAnswer::Kind::Failed) return "failed";
  return a->name;
}

TEST(WindowsResolver, AnswersFromTheSystemsServerAndFromAServerGiven) {
  const struct {
    const char* server;  // "": the system's
    const char* name;
    bool ipv6;
    const char* want;
  } forward[] = {
      {"", "www.lab.test", false, "203.0.113.9"},           {"", "www.lab.test", true, "2001:db8::9"},
      {"", "alias.lab.test", false, "203.0.113.7"},  // through a CNAME
      {"", "v4only.lab.test", true, "no such name"},        {"", "missing.lab.test", false, "no such name"},
      {"127.0.0.3", "www.lab.test", false, "198.51.100.3"}, {"127.0.0.3:53", "missing.lab.test", false, "no such name"},
  };
  auto system = start({});
  auto given = start({"127.0.0.3"});
  ASSERT_TRUE(system && given);
  for (const auto& c : forward) {
    SCOPED_TRACE(std::string(c.server) + " " + c.name + (c.ipv6 ? " AAAA" : " A"));
    EXPECT_EQ(forwardText(c.server[0] == 0 ? *system : *given, c.name, c.ipv6), c.want);
  }
  const struct {
    const char* address;
    const char* want;
  } reverse[] = {
      {"127.0.0.1", "lo.lab.test"},
      {"203.0.113.9", "edge-1.lab.test"},
      {"2001:db8::9", "v6.lab.test"},
      {"203.0.113.10", "no name"},
  };
  for (const auto& c : reverse) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(reverseText(*system, c.address), c.want);
  }
  EXPECT_EQ(reverseText(*given, "203.0.113.9"), "other-1.lab.test");
}

TEST(WindowsResolver, AServerThatNeverAnswersFailsAtTheDeadlineAndTheLateAnswerIsDropped) {
  auto r = start({"127.0.0.2"}, 300ms);
  ASSERT_TRUE(r);
  const auto start = Clock::now();
  Answers<ForwardAnswer> w;
  r->Forward("www.lab.test", false, w.Done());
  const auto a = w.Get(5s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, ForwardAnswer::Kind::Failed);
  EXPECT_EQ(a->why, "no answer in time");
  EXPECT_GE(w.at - start, 300ms);
  EXPECT_LT(w.at - start, 1500ms);  // the system's own timeout is 3 s
  // The system call gives up after its three seconds; nothing more comes.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(w.Count(), 1u);

  // Stopping while a call blocks waits for it, and answers nothing.
  Answers<ReverseAnswer> dropped;
  r->Reverse(*pelkora::ParseAddress("203.0.113.9"), dropped.Done());
  std::this_thread::sleep_for(100ms);
  r.reset();
  EXPECT_EQ(dropped.Count(), 0u);
}

TEST(WindowsResolver, ServersTheSystemCannotAskAreRefusedAtStart) {
  for (const char* server : {"[::1]:53", "::1", "127.0.0.1:5353"}) {
    SCOPED_TRACE(server);
    ResolverOptions o;
    o.servers = {server};
    const auto r = Resolver::Start(o);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("IPv4 servers on port 53 only"), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace service::dns
