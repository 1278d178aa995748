// SPDX-License-Identifier: Apache-2.0
// The WinHTTP lookup client under Wine against a loopback HTTP server in
// this process: the reply decoded, redirects kept below a plain loopback
// base and counted, an oversized body and a dead server failing.
#include <winsock2.h>
//
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipquery/ipquery.h"

namespace ipquery {
namespace {

using ::testing::HasSubstr;

// Answers each request with what `reply` makes of its path; one request per
// connection.
class Server {
 public:
  explicit Server(std::function<std::string(const std::string& path)> reply) : reply_(std::move(reply)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener_, 16);
    int size = sizeof at;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Server() {
    closesocket(listener_);  // ends accept
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mu_);
    return paths_;
  }

 private:
  void Serve() {
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      {
        std::lock_guard<std::mutex> lock(mu_);
        paths_.push_back(path);
      }
      const std::string reply = reply_(path);
      send(client, reply.data(), static_cast<int>(reply.size()), 0);
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  std::function<std::string(const std::string&)> reply_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::mutex mu_;
  std::vector<std::string> paths_;  // guarded by mu_
  std::thread thread_;
};

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string Redirect(const std::string& to) {
  return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

const std::string kRecord = R"({"ret":0,"data":{"country":"美国","province":"加利福尼亚州","city":"","isp":"谷歌"}})";

Client Make(const std::string& base, std::size_t maxBody = 1 << 20) {
  ClientOptions options;
  options.baseURL = base;
  options.timeout = std::chrono::milliseconds(5000);
  options.maxBodyBytes = maxBody;
  return Client(options);
}

TEST(LookupWindows, DecodesTheReplyAndFollowsRedirectsBelowTheBase) {
  Server server([&](const std::string& path) {
    if (path == "/api/ip/8.8.8.8") return Redirect("/moved/8.8.8.8");
    if (path == "/moved/8.8.8.8") return Ok(kRecord);
    return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  Client client = Make(server.Base());
  auto reply = client.Get("8.8.8.8");
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply.value().Data.Country, "美国");
  EXPECT_EQ(reply.value().Data.ISP, "谷歌");
  EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/api/ip/8.8.8.8", "/moved/8.8.8.8"}));
}

TEST(LookupWindows, NineRedirectsAreFollowedAndTheTenthFails) {
  for (int chain : {9, 10}) {
    Server server([&](const std::string& path) {
      const int step = path == "/api/ip/1.1.1.1" ? 0 : std::stoi(path.substr(path.rfind('/') + 1));
      return step < chain ? Redirect("/hop/" + std::to_string(step + 1)) : Ok(kRecord);
    });
    Client client = Make(server.Base());
    auto reply = client.Get("1.1.1.1");
    EXPECT_EQ(reply.ok(), chain == 9) << chain;
    if (!reply.ok()) {
      EXPECT_THAT(reply.error().message(), HasSubstr("redirects")) << chain;
    }
  }
}

TEST(LookupWindows, RedirectsOutOfAPlainBaseAreRefused) {
  Server other([](const std::string&) { return Ok(kRecord); });
  for (const std::string& to : {other.Base() + "api/ip/8.8.8.8", std::string("https://example.com/api/ip/8.8.8.8")}) {
    Server server([&](const std::string&) { return Redirect(to); });
    auto reply = Make(server.Base()).Get("8.8.8.8");
    ASSERT_FALSE(reply.ok()) << to;
    EXPECT_THAT(reply.error().message(), HasSubstr("leaves")) << to;
  }
  EXPECT_TRUE(other.Paths().empty());
}

TEST(LookupWindows, OversizedBodiesDeadServersAndOtherBasesFail) {
  Server big([](const std::string&) { return Ok(std::string(5000, ' ') + kRecord); });
  auto tooBig = Make(big.Base(), 4096).Get("8.8.8.8");
  ASSERT_FALSE(tooBig.ok());
  EXPECT_THAT(tooBig.error().message(), HasSubstr("larger than 4096"));

  std::string deadBase;
  {
    Server gone([](const std::string&) { return Ok(kRecord); });
    deadBase = gone.Base();
  }
  EXPECT_FALSE(Make(deadBase).Get("8.8.8.8").ok());
  // Plain HTTP to anything but loopback is never sent.
  auto plain = Make("http://192.0.2.1/").Get("8.8.8.8");
  ASSERT_FALSE(plain.ok());
  EXPECT_THAT(plain.error().message(), HasSubstr("neither https nor plain http on a loopback address"));
}

}  // namespace
}  // namespace ipquery
