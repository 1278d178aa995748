// SPDX-License-Identifier: Apache-2.0
// Who gets served by the real pelkora-service on loopback: the personal
// service's own user while a page holds hundreds of idle sockets, never
// another user of the machine (root only: the test connects as nobody), and
// never a request whose framing or trailers try to pass for something the
// header section does not say.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ipquery/ipquery.h"
#include "tests/service/http/service_process.h"

namespace service::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "pelkora-test-key_0123456789abcdefghij";
constexpr uid_t kNobody = 65534;

class Access : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = TestData::Make();
    ASSERT_TRUE(d) << d.error().message();
    data_ = std::move(d).value().release();
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }

  // A personal service as Pelkora runs it: plain HTTP on loopback, the key
  // on a pipe.
  static std::unique_ptr<ServiceProcess> personal() {
    auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--data", data_->Dir()}, {.key = kKey, .stderrFd = -1});
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(s).value() : nullptr;
  }

  static std::string send(std::uint16_t port, const std::string& bytes) {
    auto c = RawClient::Connect(port, "");
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return "";
    c.value()->Send(bytes);
    return c.value()->ReadAll(15s);
  }

  static TestData* data_;
};
TestData* Access::data_ = nullptr;

// How many replies a raw answer holds.
int replies(const std::string& text) {
  int n = 0;
  for (std::size_t at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1)) ++n;
  return n;
}

TEST_F(Access, IdleSocketsOfAPageDoNotLockOutTheUser) {
  const auto s = personal();
  ASSERT_TRUE(s);
  const std::uint16_t port = s->Port();
  // A browser profile's worth of preconnected sockets, which never send a
  // byte, all from 127.0.0.1 as every local client is.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 300; ++i) {
    auto c = RawClient::Connect(port, "");
    ASSERT_TRUE(c) << i << ": " << c.error().message();
    idle.push_back(std::move(c).value());
  }
  // Pelkora's lookups, with its own client.
  ipquery::ClientOptions o;
  o.baseURL = "http://127.0.0.1:" + std::to_string(port) + "/";
  o.timeout = 5s;
  ipquery::Client client(o);
  for (int i = 0; i < 5; ++i) {
    auto info = client.Get("8.8.8.8");
    ASSERT_TRUE(info) << i << ": " << info.error().message();
    EXPECT_EQ(info.value().Data.Country, "美国");
  }
  // The tool page its Ping button opens.
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string page = send(port, "GET /ping/127.0.0.1?key=" + std::string(kKey) + " HTTP/1.1\r\nHost: " + host +
                                          "\r\nSec-Fetch-Site: none\r\nConnection: close\r\n\r\n");
  EXPECT_NE(page.find(kFirstRow), std::string::npos) << page;
  EXPECT_NE(page.find("运行结束"), std::string::npos) << page;
  // The connections that gave way were closed cleanly.
  EXPECT_EQ(s->Terminate(10s), std::optional<int>(0));
  EXPECT_EQ(s->Log().find("Sanitizer"), std::string::npos) << s->Log();
}

// What a client running as `uid` gets from a request on loopback: the
// bytes of the reply, or "" when the service closed without a word.
// "connect failed" when it could not connect at all.
std::string fetchAs(uid_t uid, std::uint16_t port, const std::string& request) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    // Only async-signal-safe calls: become `uid`, connect, send, and copy
    // whatever comes back to the pipe.
    close(out[0]);
    if (uid != getuid() &&
        (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) {
      _exit(2);
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    if (write(fd, request.data(), request.size()) < 0 && errno != ECONNRESET && errno != EPIPE) _exit(4);
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) _exit(5);  // neither a reply nor a close
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;  // closed, or reset
      if (write(out[1], buf, static_cast<std::size_t>(n)) != n) _exit(6);
    }
    _exit(0);
  }
  close(out[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the client ended with status " + std::to_string(status);
  }
  return got;
}

TEST_F(Access, APersonalServiceServesOnlyItsOwnUser) {
  ASSERT_EQ(geteuid(), 0u) << "needs root, to connect as nobody";
  const auto s = personal();
  ASSERT_TRUE(s);
  const std::string host = "127.0.0.1:" + std::to_string(s->Port());
  // The index page, which carries the key, and a tool run with the key.
  for (const std::string& target : {std::string("/"), "/tcping/127.0.0.1?port=9&key=" + std::string(kKey)}) {
    SCOPED_TRACE(target);
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nSec-Fetch-Site: none\r\nConnection: close\r\n\r\n";
    const std::string nobody = fetchAs(kNobody, s->Port(), request);
    EXPECT_TRUE(nobody.empty()) << nobody.substr(0, 300);
    const std::string own = fetchAs(geteuid(), s->Port(), request);
    EXPECT_EQ(StatusOf(own), 200) << own.substr(0, 300);
  }
  const std::string log = s->Log();
  EXPECT_NE(log.find("another user"), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

#if defined(__linux__)
// A client of another user that sends a whole request and closes at once:
// by the time the service asks, the kernel keeps only the closed socket's
// remains (a time-wait socket), which it says root owns. The service is
// stopped while the client runs, so that every one of its connections is
// closed by the time it is accepted, as a busy service's would be.
TEST_F(Access, AnotherUsersClosedConnectionIsNotServed) {
  ASSERT_EQ(geteuid(), 0u) << "needs root, to connect as nobody";
  const auto s = personal();
  ASSERT_TRUE(s);
  const std::uint16_t port = s->Port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string lookup = "GET /nobody-was-here HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  const std::string run = "GET /tcping/127.0.0.1?port=9&key=" + std::string(kKey) + " HTTP/1.1\r\nHost: " + host +
                          "\r\nSec-Fetch-Site: none\r\nConnection: close\r\n\r\n";
  constexpr int kAttempts = 100;
  ASSERT_EQ(kill(s->Pid(), SIGSTOP), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls.
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kAttempts; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) _exit(3);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string& request = i % 10 == 0 ? run : lookup;
        if (write(fd, request.data(), request.size()) < 0) {
        }
      }
      close(fd);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Long enough for the closing sockets' last acknowledgements: what is
  // left of each is a time-wait socket.
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(kill(s->Pid(), SIGCONT), 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Time to accept them all.
  std::this_thread::sleep_for(1s);
  const std::string log = s->Log();
  EXPECT_EQ(log.find("/nobody-was-here"), std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find("/tcping/"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("refused a connection"), std::string::npos);
  // Its own user is served.
  const std::string own = fetchAs(geteuid(), port, lookup);
  EXPECT_EQ(StatusOf(own), 404) << own.substr(0, 300);
}

#endif  // __linux__

TEST_F(Access, AFramingThatCouldHideARequestIsAnsweredOnceAndClosed) {
  const auto s = personal();
  ASSERT_TRUE(s);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s->Port()) + "\r\n";
  // After each request, bytes that would be a second request to a reader
  // that took the first as having no body.
  const std::string hidden = "GET /healthz HTTP/1.1\r\n" + host + "\r\n";
  const struct {
    std::string fields;
    int status;
  } cases[] = {
      {"Transfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding: xchunked\r\n", 400},
      {"Transfer-Encoding: chunked, identity\r\n", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", 501},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    auto client = RawClient::Connect(s->Port(), "");
    ASSERT_TRUE(client) << client.error().message();
    client.value()->Send("GET /healthz HTTP/1.1\r\n" + host + c.fields + "\r\n" + hidden);
    const std::string reply = client.value()->ReadAll(5s);
    EXPECT_EQ(StatusOf(reply), c.status) << reply;
    EXPECT_EQ(replies(reply), 1) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    EXPECT_TRUE(client.value()->Ended());
  }
  // A chunked body is still read as one.
  const std::string chunked = send(s->Port(), "GET /healthz HTTP/1.1\r\n" + host +
                                                  "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                                  "5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(StatusOf(chunked), 200) << chunked;
  EXPECT_EQ(replies(chunked), 1) << chunked;
}

TEST_F(Access, ATrailerDoesNotMoveTheClient) {
  // Behind a proxy on 127.0.0.1, one run per client: a second run of the
  // same client shows which client a request was counted as.
  auto started =
      ServiceProcess::Start({"--listen", "127.0.0.1:0", "--policy", "public", "--trust-proxy", "127.0.0.1/32",
                             "--allow-target", "127.0.0.1/32", "--max-runs-per-client", "1", "--data", data_->Dir()});
  ASSERT_TRUE(started) << started.error().message();
  const auto& s = started.value();
  auto first = RawClient::Connect(s->Port(), "");
  ASSERT_TRUE(first) << first.error().message();
  first.value()->Send("GET /ping/127.0.0.1 HTTP/1.1\r\nHost: ip.example.org\r\nX-Forwarded-For: 10.0.0.1\r\n\r\n");
  ASSERT_NE(first.value()->ReadUntil(kFirstRow, 10s).find(kFirstRow), std::string::npos);

  // The same client, whose body's trailer names another.
  const std::string second =
      send(s->Port(),
           "GET /ping/127.0.0.1 HTTP/1.1\r\nHost: ip.example.org\r\nX-Forwarded-For: 10.0.0.1\r\n"
           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
           "0\r\nX-Forwarded-For: 10.0.0.2\r\n\r\n");
  EXPECT_EQ(StatusOf(second), 429) << second;
  // Another client in the header section is served.
  const std::string other = send(s->Port(),
                                 "GET /ping/127.0.0.1 HTTP/1.1\r\nHost: ip.example.org\r\nX-Forwarded-For: 10.0.0.2\r\n"
                                 "Connection: close\r\n\r\n");
  EXPECT_NE(other.find(kFirstRow), std::string::npos) << other;
}

}  // namespace
}  // namespace service::testing
