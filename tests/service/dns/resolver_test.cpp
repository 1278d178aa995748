// SPDX-License-Identifier: Apache-2.0
// The resolver against a real DNS server on loopback (dnsmasq, answering
// from its own records only) and against one that never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "service/dns/resolver.h"
#include "tests/service/dns/dnsmasq.h"

namespace service::dns {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A UDP socket on 127.0.0.1 that reads nothing: a server that never answers.
struct Silent {
  int fd = -1;
  int port = 0;
  Silent() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~Silent() { close(fd); }
};

// A port that is free on 127.0.0.1 for both UDP and TCP (dnsmasq binds
// both), outside the kernel's ephemeral range, so that the many loopback
// connections of other tests cannot take it between this check and the
// server's bind; 0 if none was found.
int freeDnsPort() {
  for (int port = 20000 + static_cast<int>(getpid() % 97) * 100; port < 32000; port += 7) {
    bool free = true;
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
      const int fd = socket(AF_INET, type, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      free = free && fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (fd >= 0) close(fd);
    }
    if (free) return port;
  }
  return 0;
}

// Waits for one answer.
template <typename Answer>
struct Wait {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;
  std::function<void(Answer)> Done() {
    return [this](Answer a) {
      std::lock_guard lock(mu);
      answer = std::move(a);
      cv.notify_all();
    };
  }
  std::optional<Answer> Get(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return answer.has_value(); });
    return answer;
  }
};

ForwardAnswer forward(Resolver& r, const std::string& name, bool ipv6) {
  Wait<ForwardAnswer> w;
  r.Forward(name, ipv6, w.Done());
  return w.Get().value_or(ForwardAnswer{});
}

ReverseAnswer reverse(Resolver& r, const char* address) {
  Wait<ReverseAnswer> w;
  r.Reverse(*pelkora::ParseAddress(address), w.Done());
  return w.Get().value_or(ReverseAnswer{});
}

TEST(Resolver, AnswersFromTheServerItIsGiven) {
  const int port = freeDnsPort();
  ASSERT_NE(port, 0);
  auto server =
      testing::Dnsmasq::Start("127.0.0.1", port,
                              {"--ptr-record=9.113.0.203.in-addr.arpa,edge-1.lab.test",
                               "--ptr-record=9.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa,"
                               "v6.lab.test",
                               "--address=/www.lab.test/203.0.113.9", "--address=/www.lab.test/2001:db8::9",
                               "--address=/v4only.lab.test/198.51.100.1"});
  ASSERT_TRUE(server) << server.error().message();
  ResolverOptions options;
  options.servers = {"127.0.0.1:" + std::to_string(port)};
  auto resolver = Resolver::Start(options);
  ASSERT_TRUE(resolver) << resolver.error().message();
  Resolver& r = *resolver.value();
  // dnsmasq is listening once it answers.
  ForwardAnswer www;
  for (const auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    ASSERT_TRUE(server.value()->Running());
    www = forward(r, "www.lab.test", false);
    if (www.kind == ForwardAnswer::Kind::Addresses) break;
  }
  ASSERT_EQ(www.kind, ForwardAnswer::Kind::Addresses) << www.why;
  ASSERT_EQ(www.addresses.size(), 1u);
  EXPECT_EQ(pelkora::AddressText(www.addresses[0]), "203.0.113.9");
  const ForwardAnswer six = forward(r, "www.lab.test", true);
  ASSERT_EQ(six.kind, ForwardAnswer::Kind::Addresses);
  EXPECT_EQ(pelkora::AddressText(six.addresses.at(0)), "2001:db8::9");
  EXPECT_EQ(forward(r, "v4only.lab.test", true).kind, ForwardAnswer::Kind::NoSuchName);
  EXPECT_EQ(forward(r, "missing.lab.test", false).kind, ForwardAnswer::Kind::NoSuchName);

  ReverseAnswer named = reverse(r, "203.0.113.9");
  EXPECT_EQ(named.kind, ReverseAnswer::Kind::Name);
  EXPECT_EQ(named.name, "edge-1.lab.test");
  named = reverse(r, "2001:db8::9");
  EXPECT_EQ(named.kind, ReverseAnswer::Kind::Name);
  EXPECT_EQ(named.name, "v6.lab.test");
  EXPECT_EQ(reverse(r, "203.0.113.10").kind, ReverseAnswer::Kind::NoName);
}

TEST(Resolver, AServerThatNeverAnswersFailsWithinTheDeadlineAndOpenQuestionsAreBounded) {
  Silent silent;
  ASSERT_NE(silent.port, 0);
  ResolverOptions options;
  options.servers = {"127.0.0.1:" + std::to_string(silent.port)};
  options.timeout = 300ms;
  options.tries = 1;
  options.maxPending = 4;
  auto resolver = Resolver::Start(options);
  ASSERT_TRUE(resolver) << resolver.error().message();
  Resolver& r = *resolver.value();

  const auto start = Clock::now();
  Wait<ReverseAnswer> first;
  r.Reverse(*pelkora::ParseAddress("203.0.113.1"), first.Done());
  std::vector<std::unique_ptr<Wait<ReverseAnswer>>> more;
  for (int i = 0; i < 3; ++i) {
    more.push_back(std::make_unique<Wait<ReverseAnswer>>());
    r.Reverse(*pelkora::ParseAddress("203.0.113.2"), more.back()->Done());
  }
  // The fifth is refused at once, on this thread.
  Wait<ReverseAnswer> refused;
  r.Reverse(*pelkora::ParseAddress("203.0.113.3"), refused.Done());
  ASSERT_TRUE(refused.Get(0ms));
  EXPECT_EQ(refused.answer->kind, ReverseAnswer::Kind::Failed);

  const auto a = first.Get();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, ReverseAnswer::Kind::Failed);
  EXPECT_LT(Clock::now() - start, 3s);
  for (auto& w : more) EXPECT_TRUE(w->Get());
  // Room again once they have ended.
  Wait<ForwardAnswer> again;
  r.Forward("www.lab.test", false, again.Done());
  const auto b = again.Get();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, ForwardAnswer::Kind::Failed);
  EXPECT_FALSE(b->why.empty());

  // Questions still open when it stops are dropped, never answered late.
  Wait<ReverseAnswer> dropped;
  r.Reverse(*pelkora::ParseAddress("203.0.113.4"), dropped.Done());
  resolver.value().reset();
  EXPECT_FALSE(dropped.Get(500ms));
}

TEST(Resolver, ServersAreAddressesWithAnOptionalPort) {
  const struct {
    const char* text;
    const char* address;  // nullptr: refused
    int port;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", 53},
      {"127.0.0.1:5353", "127.0.0.1", 5353},
      {"[::1]:53", "::1", 53},
      {"::1", "::1", 53},
      {"[::1]", "::1", 53},
      {"[127.0.0.1]:53", nullptr, 0},
      {"127.0.0.1:0", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"dns.example:53", nullptr, 0},
      {"127.0.0.1,8.8.8.8", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto s = ParseServer(c.text);
    ASSERT_EQ(s.has_value(), c.address != nullptr);
    if (!s) continue;
    EXPECT_EQ(pelkora::AddressText(s->address), c.address);
    EXPECT_EQ(s->port, c.port);
  }
  ResolverOptions bad;
  bad.servers = {"127.0.0.1,8.8.8.8"};
  EXPECT_FALSE(Resolver::Start(bad));
}

}  // namespace
}  // namespace service::dns
