// SPDX-License-Identifier: Apache-2.0
// The public service in a network namespace of its own, made by this test
// (root only): a dummy interface carries a public address, as a server's
// would, and nothing the tools send can leave the machine. In it: the
// service refuses its host's own networks, and runs behind nginx as the
// team's setup in docs/team-service.md has it, counting the proxy's clients
// one by one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/spawn.h"
#include "tests/service/http/own_namespace.h"
#include "tests/service/http/service_process.h"

namespace service::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kOwnAddress = "11.22.33.44";  // on the dummy interface, in 11.22.33.0/24

// A namespace with loopback and a dummy interface with kOwnAddress/24; why
// it could not be made, or "".
std::string enterNamespace() { return EnterOwnNamespace("pk0", {std::string(kOwnAddress) + "/24"}); }

// A route (`ip ARGS`, an "add") for as long as the object lives.
struct RouteWhile {
  std::vector<std::string> args;
  bool added;
  explicit RouteWhile(std::vector<std::string> a) : args(std::move(a)) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    added = RunCommand(argv) == 0;
  }
  ~RouteWhile() {
    if (!added) return;
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (auto& a : argv) {
      if (a == "add") a = "del";
    }
    RunCommand(argv);
  }
};

class NamespaceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { why = enterNamespace(); }
  static inline std::string why;
};
const auto* const kNamespace = ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

// A TCP listener on every address of the namespace: every IPv4 one, or
// (`v6`) every IPv6 one.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(bool v6 = false) {
    fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    const int one = 1;
    if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* sa = v6 ? reinterpret_cast<sockaddr*>(&a6) : reinterpret_cast<sockaddr*>(&a);
    socklen_t len = v6 ? sizeof a6 : sizeof a;
    if (bind(fd, sa, len) != 0 || listen(fd, 16) != 0) return;
    getsockname(fd, sa, &len);
    port = ntohs(v6 ? a6.sin6_port : a.sin_port);
  }
  ~Listener() { close(fd); }
  bool Connected(std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }
};

class Namespace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NamespaceEnvironment::why.empty()) return;
    auto d = TestData::Make();
    ASSERT_TRUE(d) << d.error().message();
    data_ = std::move(d).value().release();
    auto c = TestCerts::Make();
    ASSERT_TRUE(c) << c.error().message();
    certs_ = std::move(c).value().release();
  }
  static void TearDownTestSuite() {
    delete data_;
    delete certs_;
    data_ = nullptr;
    certs_ = nullptr;
  }
  void SetUp() override {
    // Only another user skips (ctest -LE root leaves this test out); as root,
    // a namespace that cannot be made is a failure.
    if (geteuid() != 0) GTEST_SKIP() << NamespaceEnvironment::why;
    ASSERT_TRUE(NamespaceEnvironment::why.empty()) << NamespaceEnvironment::why;
  }

  static std::string get(const std::string& target, const std::string& host = "ip.example.org") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  }
  static std::string fetch(std::uint16_t port, const std::string& request, const std::string& ca = "",
                           const std::string& from = "") {
    auto c = RawClient::Connect(port, ca, "127.0.0.1", from);
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return "";
    c.value()->Send(request);
    return c.value()->ReadAll(15s);
  }

  static TestData* data_;
  static TestCerts* certs_;
};
TestData* Namespace::data_ = nullptr;
TestCerts* Namespace::certs_ = nullptr;

TEST_F(Namespace, APublicServiceRefusesItsOwnAddressAndConnectedPrefix) {
  // Something bound to every address, which a firewall would hide outside.
  Listener hidden;
  ASSERT_NE(hidden.port, 0);
  const std::string port = std::to_string(hidden.port);
  auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--policy", "public", "--data", data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  for (const char* target : {kOwnAddress, "11.22.33.99"}) {
    SCOPED_TRACE(target);
    const std::string page = fetch(s.value()->Port(), get("/tcping/" + std::string(target) + "?port=" + port));
    EXPECT_EQ(StatusOf(page), 403);
    EXPECT_NE(page.find("不允许探测本机或与本机直连的网络"), std::string::npos) << page;
  }
  EXPECT_FALSE(hidden.Connected(200ms));
  // An address the kernel has no route for is not run.
  const std::string unrouted = fetch(s.value()->Port(), get("/tcping/12.0.0.1?port=80"));
  EXPECT_EQ(StatusOf(unrouted), 403);
  EXPECT_NE(unrouted.find("本机的路由不通往该地址"), std::string::npos) << unrouted;
  // Other public addresses run, where the kernel has a route for them (into
  // the interface, from which nothing leaves).
  const RouteWhile routed({"-4", "route", "add", "12.0.0.0/24", "dev", "pk0"});
  ASSERT_TRUE(routed.added);
  auto elsewhere = RawClient::Connect(s.value()->Port(), "");
  ASSERT_TRUE(elsewhere);
  elsewhere.value()->Send(get("/tcping/12.0.0.1?port=80"));
  EXPECT_EQ(StatusOf(elsewhere.value()->ReadUntil("\r\n", 10s)), 200);

  // --allow-target opens the range: and the run reaches the hidden service
  // over loopback, which is what the refusal keeps strangers from.
  auto allowed = ServiceProcess::Start(
      {"--listen", "127.0.0.1:0", "--policy", "public", "--allow-target", "11.22.33.0/24", "--data", data_->Dir()});
  ASSERT_TRUE(allowed) << allowed.error().message();
  const std::string page = fetch(allowed.value()->Port(), get("/tcping/" + std::string(kOwnAddress) + "?port=" + port));
  EXPECT_EQ(StatusOf(page), 200);
  EXPECT_NE(page.find(kFirstRow), std::string::npos) << page;  // a connect that succeeded
  EXPECT_TRUE(hidden.Connected(1000ms));
}

// A target routed into the test's interface, where nothing answers (at
// most the kernel's own "unreachable" once its neighbour search gives up). The run's bound is --run-timeout on top of
// the series asked for: a ping whose every echo is lost still ends whole, and a traceroute or MTR that outlasts its
// plan is ended at the bound, with its process group.
TEST_F(Namespace, TheRunBoundIsTheTimeOutBeyondTheSeriesAskedFor) {
  const RouteWhile route({"-4", "route", "add", "11.8.0.0/24", "dev", "pk0"});
  ASSERT_TRUE(route.added);
  auto s = ServiceProcess::Start(
      {"--listen", "127.0.0.1:0", "--policy", "public", "--run-timeout", "1", "--data", data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  const auto timed = [&](const std::string& target, std::chrono::milliseconds& took) {
    const auto start = Clock::now();
    std::string page = fetch(s.value()->Port(), get(target));
    took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return page;
  };
  std::chrono::milliseconds took{};
  // Planned: 2 s between the three echoes and 2 s for the last answer.
  std::string page = timed("/ping/11.8.0.1?count=3&interval=1", took);
  EXPECT_NE(page.find("运行结束"), std::string::npos) << page;
  EXPECT_NE(page.find("<td class=\"n\">3</td>"), std::string::npos) << page;  // lost, or unreachable
  EXPECT_GE(took, 2500ms);

  page = timed("/traceroute/11.8.0.1", took);
  EXPECT_NE(page.find("运行超时"), std::string::npos) << page;
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(s.value()->Children().empty());

  // Planned: two rounds a second apart, which the prober keeps even into
  // silence: the run ends whole, within its bound.
  page = timed("/mtr/11.8.0.1?rounds=2&interval=1", took);
  EXPECT_NE(page.find("已完成 2 / 2 轮"), std::string::npos) << page;
  EXPECT_EQ(page.find("运行超时"), std::string::npos) << page;
  EXPECT_LT(took, 3000ms);
  EXPECT_TRUE(s.value()->Children().empty());
}

TEST_F(Namespace, APublicServiceAsksTheRoutesAtEachRun) {
  Listener hidden4;
  Listener hidden6(true);
  ASSERT_NE(hidden4.port, 0);
  ASSERT_NE(hidden6.port, 0);
  auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--policy", "public", "--data", data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  // Added after the start: the service's reading of the interfaces is older.
  // Local routes deliver to the host without any interface holding the
  // address (AnyIP, a load balancer's addresses).
  const struct {
    std::vector<std::string> route;
    const char* target;
    const char* reason;
  } cases[] = {
      {{"-4", "route", "add", "local", "11.9.9.0/24", "dev", "lo"}, "11.9.9.9", "不允许探测本机或与本机直连的网络"},
      {{"-6", "route", "add", "local", "2400:9999::/64", "dev", "lo"},
       "2400:9999::9",
       "不允许探测本机或与本机直连的网络"},
      {{"-4", "route", "add", "broadcast", "11.9.13.255", "dev", "pk0", "table", "local"},
       "11.9.13.255",
       "不允许探测广播地址"},
      {{"-4", "route", "add", "blackhole", "11.9.10.0/24"}, "11.9.10.1", "本机的路由不通往该地址"},
      {{"-4", "route", "add", "unreachable", "11.9.11.0/24"}, "11.9.11.1", "本机的路由不通往该地址"},
      {{"-4", "route", "add", "prohibit", "11.9.12.0/24"}, "11.9.12.1", "本机的路由不通往该地址"},
      {{"-6", "route", "add", "blackhole", "2400:999a::/64"}, "2400:999a::1", "本机的路由不通往该地址"},
      {{"-6", "route", "add", "unreachable", "2400:999b::/64"}, "2400:999b::1", "本机的路由不通往该地址"},
      {{"-6", "route", "add", "prohibit", "2400:999c::/64"}, "2400:999c::1", "本机的路由不通往该地址"},
      // What the kernel cannot route at all: no route, a `throw`, a rule.
      {{"-4", "route", "add", "throw", "11.9.14.0/24"}, "11.9.14.1", "本机的路由不通往该地址"},
      {{"-4", "rule", "add", "to", "11.9.15.0/24", "unreachable"}, "11.9.15.1", "本机的路由不通往该地址"},
      {{"-6", "route", "add", "throw", "2400:999d::/64"}, "2400:999d::1", "本机的路由不通往该地址"},
      {{"-6", "rule", "add", "to", "2400:999e::/64", "unreachable"}, "2400:999e::1", "本机的路由不通往该地址"},
  };
  // Everything else has a way out (into the interface, and no further), so
  // that a `throw` or a rule is what stops a packet.
  const RouteWhile default4({"-4", "route", "add", "default", "dev", "pk0"});
  const RouteWhile default6({"-6", "route", "add", "default", "dev", "pk0"});
  ASSERT_TRUE(default4.added && default6.added);
  for (const auto& c : cases) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), c.route.begin(), c.route.end());
    ASSERT_EQ(RunCommand(argv), 0) << argv[2] << " " << argv[3];
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const bool v6 = std::string_view(c.target).find(':') != std::string_view::npos;
    const std::string port = std::to_string(v6 ? hidden6.port : hidden4.port);
    const std::string page =
        fetch(s.value()->Port(), get(std::string(v6 ? "/tcping_ipv6/" : "/tcping/") + c.target + "?port=" + port));
    EXPECT_EQ(StatusOf(page), 403) << page;
    EXPECT_NE(page.find(c.reason), std::string::npos) << page;
  }
  EXPECT_FALSE(hidden4.Connected(100ms));
  EXPECT_FALSE(hidden6.Connected(100ms));
}

// nginx in front of the service on loopback, as docs/team-service.md sets it up.
class Nginx {
 public:
  // `keepalive`: idle connections to the service are kept, up to that many.
  Nginx(const std::string& dir, std::uint16_t port, std::uint16_t upstream, const TestCerts& certs, int keepalive = 0)
      : dir_(dir) {
    std::ofstream conf(dir + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
         << "/error.log;\nevents { worker_connections 512; }\nhttp {\n  access_log off;\n"
         << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/scgi;\n"
         << "  upstream pelkora {\n    server 127.0.0.1:" << upstream << ";\n"
         << (keepalive > 0 ? "    keepalive " + std::to_string(keepalive) + ";\n" : "") << "  }\n"
         << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    server_name ip.example.org;\n"
         << "    ssl_certificate " << certs.Cert() << ";\n    ssl_certificate_key " << certs.Key() << ";\n"
         << "    location / {\n"
         << "      proxy_pass http://pelkora;\n"
         << "      proxy_http_version 1.1;\n"
         << "      proxy_set_header Host $host;\n"
         << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
         << "      proxy_set_header Connection \"\";\n"
         << "      proxy_buffering off;\n"
         << "      gzip off;\n"
         << "      proxy_read_timeout 90s;\n"
         << "    }\n  }\n}\n";
    conf.close();
    pelkora::SpawnRequest r;
    r.argv = {"nginx", "-p", dir, "-c", dir + "/nginx.conf"};
    r.searchPath = true;
    if (auto pid = pelkora::Spawn(r)) pid_ = pid.value();
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool Up(std::uint16_t port) {
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
      if (RawClient::Connect(port, "")) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string ErrorLog() const {
    std::ifstream in(dir_ + "/error.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(Namespace, BehindNginxEachClientIsCountedAndPagesStream) {
  const std::filesystem::path dir = certs_->Dir() + "/nginx";
  std::filesystem::create_directories(dir);
  // One tool run per client, so that a second one shows where it is counted.
  auto s =
      ServiceProcess::Start({"--listen", "127.0.0.1:0", "--policy", "public", "--trust-proxy", "127.0.0.1/32",
                             "--allow-target", "127.0.0.1/32", "--max-runs-per-client", "1", "--data", data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  constexpr std::uint16_t kPort = 18443;
  Nginx nginx(dir.string(), kPort, s.value()->Port(), *certs_);
  ASSERT_TRUE(nginx.Up(kPort)) << nginx.ErrorLog();

  // Private targets are still refused through the proxy.
  for (const char* target : {"/ping/10.0.0.1", "/ping/192.168.1.1", "/ping/127.0.0.2", "/ping_ipv6/::1",
                             "/mtr/10.0.0.1", "/mtr_ipv6/::1?format=text"}) {
    EXPECT_EQ(StatusOf(fetch(kPort, get(target), certs_->CA(), "127.0.0.2")), 403) << target;
  }
  EXPECT_TRUE(s.value()->Children().empty());

  // Client A's run streams through nginx line by line.
  auto a = RawClient::Connect(kPort, certs_->CA(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(a) << a.error().message();
  a.value()->Send(get("/ping/127.0.0.1"));
  const std::string first = a.value()->ReadUntil(kFirstRow, 10s);
  ASSERT_NE(first.find(kFirstRow), std::string::npos) << first << nginx.ErrorLog();
  EXPECT_EQ(first.find("运行结束"), std::string::npos);  // the run still goes on

  // A second run of A's is refused; client B's runs at the same time.
  const std::string second = fetch(kPort, get("/ping/127.0.0.1"), certs_->CA(), "127.0.0.2");
  EXPECT_EQ(StatusOf(second), 429) << second;
  auto b = RawClient::Connect(kPort, certs_->CA(), "127.0.0.1", "127.0.0.3");
  ASSERT_TRUE(b);
  b.value()->Send(get("/ping/127.0.0.1"));
  EXPECT_NE(b.value()->ReadUntil(kFirstRow, 10s).find(kFirstRow), std::string::npos);
  EXPECT_NE(a.value()->ReadAll(15s).find("运行结束"), std::string::npos);
  EXPECT_NE(b.value()->ReadAll(15s).find("运行结束"), std::string::npos);
}

TEST_F(Namespace, BehindNginxTheConnectionCapIsPerClient) {
  const std::filesystem::path dir = certs_->Dir() + "/nginx-connections";
  std::filesystem::create_directories(dir);
  auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--policy", "public", "--trust-proxy", "127.0.0.1/32",
                                  "--allow-target", "127.0.0.1/32", "--max-connections-per-client", "1", "--data",
                                  data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  constexpr std::uint16_t kPort = 18444;
  Nginx nginx(dir.string(), kPort, s.value()->Port(), *certs_);
  ASSERT_TRUE(nginx.Up(kPort)) << nginx.ErrorLog();

  // A's streaming page holds A's one connection; B is still served.
  auto a = RawClient::Connect(kPort, certs_->CA(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(a);
  a.value()->Send(get("/ping/127.0.0.1"));
  ASSERT_NE(a.value()->ReadUntil(kFirstRow, 10s).find(kFirstRow), std::string::npos);
  const std::string more = fetch(kPort, get("/healthz"), certs_->CA(), "127.0.0.2");
  EXPECT_EQ(StatusOf(more), 429);
  EXPECT_NE(more.find("来自你的连接太多"), std::string::npos) << more;
  EXPECT_EQ(StatusOf(fetch(kPort, get("/healthz"), certs_->CA(), "127.0.0.3")), 200);
  // Straight to the service, not through the proxy, a forged header counts
  // for nothing: the client is the peer, which holds its one connection.
  auto direct = RawClient::Connect(s.value()->Port(), "", "127.0.0.1", "127.0.0.4");
  ASSERT_TRUE(direct);
  direct.value()->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(StatusOf(direct.value()->ReadUntil("ok", 5s)), 200);
  const std::string forged = fetch(
      s.value()->Port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 127.0.0.9\r\nConnection: close\r\n\r\n",
      "", "127.0.0.4");
  EXPECT_EQ(StatusOf(forged), 0) << forged;  // closed at once
}

TEST_F(Namespace, BehindNginxKeptAliveAProxyConnectionHoldsNoClientsSlot) {
  const std::filesystem::path dir = certs_->Dir() + "/nginx-keepalive";
  std::filesystem::create_directories(dir);
  auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--policy", "public", "--trust-proxy", "127.0.0.1/32",
                                  "--max-connections-per-client", "1", "--data", data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  constexpr std::uint16_t kPort = 18445;
  Nginx nginx(dir.string(), kPort, s.value()->Port(), *certs_, 16);
  ASSERT_TRUE(nginx.Up(kPort)) << nginx.ErrorLog();

  // Eight clients at once, each one request at a time: nginx spreads them
  // over the connections it keeps, each of which served another client
  // last. One request at a time is within a cap of one.
  constexpr int kClients = 8;
  constexpr int kRequests = 30;
  std::atomic<int> ok{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const std::string from = "127.0.0." + std::to_string(10 + i);
      for (int r = 0; r < kRequests; ++r) {
        auto c = RawClient::Connect(kPort, certs_->CA(), "127.0.0.1", from);
        if (!c) continue;
        c.value()->Send(get("/api/ip/8.8.8.8"));
        const int status = StatusOf(c.value()->ReadAll(10s));
        if (status == 200) ++ok;
        if (status == 429) ++refused;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(ok.load(), kClients * kRequests) << nginx.ErrorLog();
}

}  // namespace
}  // namespace service::testing
