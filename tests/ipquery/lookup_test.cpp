// SPDX-License-Identifier: Apache-2.0
// The lookup client against a real HTTPS service on loopback
// (tests/support/ipservice.py) with a certificate made for the run.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/build_config.h"
#include "ipquery/ipquery.h"
#include "tests/ipquery/lookup_fixture.h"

namespace {

using nlohmann::json;
using pelkora::testing::IPService;

// Runs the lookup client against a live local service and checks both what Get returns and what
// reached the wire. A test typically loads a script of replies keyed by address, builds a Client
// from options(), calls Get, and then reads the service's request log through stats(). The log
// matters as much as the result: an empty one shows that a lookup was refused before anything was
// sent, and its length shows how many redirects were followed. Reset between two phases of a test
// starts the log afresh, so the later counts stand alone. One table test needs no service and
// checks which base URLs may use plain HTTP.
class Lookup : public ipquery_test::ServiceTest {};

struct StatusCase {
  // Serves both as the key of the scripted reply and as the text that is looked up.
  const char* address;
  json reply;
  bool ok;
  // This and the city are compared only for rows that succeed, so failing rows leave them at their
  // defaults.
  std::int64_t ret = 0;
  const char* city = "";
};

// A 404 or 500 with a good record succeeds, while a 200 with an empty body fails. A nonzero ret is
// data and not an error: the row with ret 3 is still ok. The body must be one whole JSON value of
// the right types, so trailing text fails, and so does ret given as the string "0". A JSON null
// passes and leaves the record at its defaults.
TEST_F(Lookup, StatusIsNotLookedAtOnlyTheBody) {
  // The JSON library reads a braced list whose elements are all pairs starting with a string as an
  // object, so this is {"ret":0,"data":{...}} and not an array.
  const json record = {{"ret", 0}, {"data", {{"country", "中国"}, {"city", "杭州"}}}};
  const std::vector<StatusCase> cases = {
      {"1.0.0.200", {{"status", 200}, {"json", record}}, true, 0, "杭州"},
      {"1.0.0.204", {{"status", 200}, {"json", {{"ret", 3}, {"msg", "not found"}}}}, true, 3, ""},
      {"1.0.0.404", {{"status", 404}, {"json", record}}, true, 0, "杭州"},
      {"1.0.0.500", {{"status", 500}, {"json", record}}, true, 0, "杭州"},
      {"1.0.0.501", {{"status", 200}, {"json", record}, {"chunked", true}}, true, 0, "杭州"},
      {"1.0.0.502", {{"status", 502}, {"body", "<html><body><h1>502 Bad Gateway</h1></body></html>"}}, false},
      {"1.0.0.503", {{"status", 200}, {"body", ""}}, false},
      {"1.0.0.504", {{"status", 200}, {"body", "{\"ret\":0} and more"}}, false},
      {"1.0.0.505", {{"status", 200}, {"json", {{"ret", "0"}}}}, false},
      {"1.0.0.506", {{"status", 200}, {"json", nullptr}}, true, 0, ""},
  };
  json replies = json::object();
  for (const auto& c : cases) replies[c.address] = c.reply;
  // SetScript gives back an error, which is false when the script was accepted.
  ASSERT_FALSE(service().SetScript(json{{"replies", replies}}.dump()));

  ipquery::Client client(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto got = client.Get(c.address);
    ASSERT_EQ(got.ok(), c.ok) << got.error().message();
    // The result and its error have to agree: an error is set exactly when the lookup failed.
    EXPECT_EQ(static_cast<bool>(got.error()), !c.ok);
    // A failed lookup has no record to read, so the field checks are left out for it.
    if (!c.ok) continue;
    EXPECT_EQ(got.value().Ret, c.ret);
    EXPECT_EQ(got.value().Data.City, c.city);
  }
}

TEST_F(Lookup, SendsOneBareGetWithTheAddressUnescaped) {
  ipquery::Client client(options());
  for (const char* address : {"8.8.8.8", "fe80::1", "2001:db8::ff00:42:8329", "::ffff:1.2.3.4"}) {
    auto got = client.Get(address);
    ASSERT_TRUE(got.ok()) << address << ": " << got.error().message();
    EXPECT_EQ(got.value().Data.Country, "中国");  // the service's default reply
    EXPECT_EQ(got.value().Data.ISP, "电信");
  }
  // One log for four lookups. Its size is asserted before the entries are indexed, because
  // indexing a const JSON array beyond its end is undefined.
  const json log = stats()["requests"];
  ASSERT_EQ(log.size(), 4u);
  // The colons of the IPv6 forms below must arrive as they were written, not as %3A.
  EXPECT_EQ(log[0]["path"], "/api/ip/8.8.8.8");
  EXPECT_EQ(log[1]["path"], "/api/ip/fe80::1");
  EXPECT_EQ(log[2]["path"], "/api/ip/2001:db8::ff00:42:8329");
  EXPECT_EQ(log[3]["path"], "/api/ip/::ffff:1.2.3.4");
  for (const auto& request : log) {
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["scheme"], "https");
    // The value() call gives an empty string when the header is missing, so the comparison fails
    // cleanly in that case and does not throw.
    EXPECT_EQ(request["headers"].value("User-Agent", ""), "Pelkora/" + std::string(pelkora::kVersion));
    EXPECT_FALSE(request["headers"].contains("Content-Length"));
  }
}

TEST_F(Lookup, TextThatWouldBreakTheRequestIsNeverSent) {
  // Callers pass addresses only; still, a line break or a space can never
  // reach the request line or add a header.
  ipquery::Client client(options());
  // Each text would change the request if it were pasted in: the first adds a header line, the
  // second ends the path early and supplies its own protocol version, and the others bring a line
  // break or a tab.
  for (const char* text : {"1.2.3.4\r\nX-Injected: 1", "1.2.3.4 HTTP/1.0", "1.2.3.4\n", "\t1.2.3.4"}) {
    auto got = client.Get(text);
    EXPECT_FALSE(got.ok());
    EXPECT_TRUE(got.error());
  }
  // An empty log tells a refusal in the client apart from a request that the service turned down.
  EXPECT_TRUE(stats()["requests"].empty());
}

TEST_F(Lookup, ReusesItsConnectionBetweenLookups) {
  ipquery::Client client(options());
  // The lookups run one after the other on the same client, so each can take over the connection
  // that the previous one has finished with.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.Get("9.9.9." + std::to_string(i)).ok());
  const json s = stats();
  EXPECT_EQ(s["requests"].size(), 5u);
  EXPECT_EQ(s["connections"], 1);
}

TEST_F(Lookup, FollowsNineRedirectsInARowAndFailsAtTheTenth) {
  const json final = {{"ret", 0}, {"data", {{"city", "终点"}}}};
  // The redirects number is how many hops the service sends before it gives the record, so 9 means
  // ten requests in all and 10 would need eleven.
  ASSERT_FALSE(service().SetScript(
      json{{"replies",
            {{"9.0.0.9", {{"redirects", 9}, {"json", final}}}, {"9.0.0.10", {{"redirects", 10}, {"json", final}}}}}}
          .dump()));
  ipquery::Client client(options());

  auto nine = client.Get("9.0.0.9");
  ASSERT_TRUE(nine.ok()) << nine.error().message();
  EXPECT_EQ(nine.value().Data.City, "终点");
  EXPECT_EQ(stats()["requests"].size(), 10u);  // the lookup and nine hops

  ASSERT_FALSE(service().Reset());
  auto ten = client.Get("9.0.0.10");
  EXPECT_FALSE(ten.ok());
  EXPECT_TRUE(ten.error());
  const json log = stats()["requests"];
  ASSERT_EQ(log.size(), 10u);  // the tenth redirect reply is not followed
  // The last request made is the ninth hop. Its reply is the tenth redirect, and that is where the
  // client gives up.
  EXPECT_EQ(log.back()["path"], "/__hop/9/9.0.0.10");
}

TEST_F(Lookup, RefusesRedirectsToOtherSchemes) {
  // The plain-HTTP listener would answer with a good record if it were asked.
  const std::string plain = service().PlainBaseURL() + "api/ip/7.7.7.7";
  // Three different ways to leave https: two redirects to the plain listener, one of them with an
  // explicit 301, and one to ftp.
  ASSERT_FALSE(service().SetScript(json{{"replies",
                                         {{"7.0.0.1", {{"location", plain}}},
                                          {"7.0.0.2", {{"location", plain}, {"status", 301}}},
                                          {"7.0.0.3", {{"location", "ftp://127.0.0.1/x"}, {"status", 307}}}}}}
                                       .dump()));
  ipquery::Client client(options());
  for (const char* address : {"7.0.0.1", "7.0.0.2", "7.0.0.3"}) {
    auto got = client.Get(address);
    EXPECT_FALSE(got.ok()) << address;
    EXPECT_TRUE(got.error()) << address;
  }
  const json log = stats()["requests"];
  // One request for each lookup, namely the first one over https. A followed redirect to the plain
  // listener would show up as a further entry with the scheme http.
  ASSERT_EQ(log.size(), 3u);
  for (const auto& request : log) EXPECT_EQ(request["scheme"], "https") << request.dump();
}

TEST(PlainLoopbackListen, OnlyPlainHttpOnALoopbackLiteral) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://127.0.0.1:47815/", "127.0.0.1:47815"},
      {"http://127.1.2.3/", "127.1.2.3:80"},
      {"http://[::1]:8080/pelkora/", "[::1]:8080"},
      {"https://127.0.0.1:47815/", std::nullopt},
      {"http://localhost:47815/", std::nullopt},
      {"http://128.0.0.1/", std::nullopt},
      {"http://127.0.0.1.example.org/", std::nullopt},
      {"http://127.0.0.1@example.org/", std::nullopt},
      {"http://example.org@127.0.0.1/", std::nullopt},
      {"http://[::2]/", std::nullopt},
      {"http://[::ffff:127.0.0.1]/", std::nullopt},
      {"http://127.0.0.1:0/", std::nullopt},
      {"http://127.0.0.1:65536/", std::nullopt},
      {"http://127.0.0.1:/", std::nullopt},
      {"http://127.0.0.1:47815", std::nullopt},
      {"HTTP://127.0.0.1/", std::nullopt},
      {"ftp://127.0.0.1/", std::nullopt},
  };
  for (const auto& [base, listen] : cases) EXPECT_EQ(ipquery::PlainLoopbackListen(base), listen) << base;
}

TEST_F(Lookup, PlainHttpOnlyForALoopbackBase) {
  const std::string plain = service().PlainBaseURL();  // http://127.0.0.1:<port>/
  ipquery::ClientOptions o = options();
  o.baseURL = plain;
  // Shows that plain HTTP does work for this listener, so the refusals further down come from the
  // form of the base URL and not from a service that is down.
  auto got = ipquery::Client(o).Get("7.7.7.7");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got.value().Data.Country, "中国");
  ASSERT_EQ(stats()["requests"].size(), 1u);
  EXPECT_EQ(stats()["requests"][0]["scheme"], "http");

  // The same listener by name, or over another scheme: refused unsent.
  ASSERT_FALSE(service().Reset());
  const std::string hostAndPort = plain.substr(std::string("http://127.0.0.1").size());
  for (const std::string& base : {"http://localhost" + hostAndPort, "ftp://127.0.0.1" + hostAndPort}) {
    o.baseURL = base;
    auto refused = ipquery::Client(o).Get("7.7.7.7");
    EXPECT_FALSE(refused.ok()) << base;
    EXPECT_TRUE(refused.error()) << base;
  }
  EXPECT_TRUE(stats()["requests"].empty());
}

TEST_F(Lookup, RedirectsBelowAPlainLoopbackBaseStayBelowIt) {
  const std::string plain = service().PlainBaseURL();
  const std::string byName = "http://localhost" + plain.substr(std::string("http://127.0.0.1").size());
  const json final = {{"ret", 0}, {"data", {{"city", "终点"}}}};
  ASSERT_FALSE(service().SetScript(json{{"replies",
                                         {{"8.0.0.1", {{"redirects", 2}, {"json", final}}},
                                          {"8.0.0.2", {{"location", service().BaseURL() + "api/ip/7.7.7.7"}}},
                                          {"8.0.0.3", {{"location", byName + "api/ip/7.7.7.7"}}},
                                          {"8.0.0.4", {{"location", "http://127.0.0.2/api/ip/7.7.7.7"}}},
                                          {"8.0.0.9", {{"redirects", 9}, {"json", final}}},
                                          {"8.0.0.10", {{"redirects", 10}, {"json", final}}}}}}
                                       .dump()));
  ipquery::ClientOptions o = options();
  o.baseURL = plain;
  ipquery::Client client(o);

  for (const char* address : {"8.0.0.1", "8.0.0.9"}) {
    auto got = client.Get(address);
    ASSERT_TRUE(got.ok()) << address << ": " << got.error().message();
    EXPECT_EQ(got.value().Data.City, "终点");
  }
  // Two redirects take three requests and nine redirects take ten.
  EXPECT_EQ(stats()["requests"].size(), 3u + 10u);

  // Elsewhere, even to https or this same listener by name: not followed.
  ASSERT_FALSE(service().Reset());
  for (const char* address : {"8.0.0.2", "8.0.0.3", "8.0.0.4", "8.0.0.10"}) {
    auto got = client.Get(address);
    EXPECT_FALSE(got.ok()) << address;
    EXPECT_TRUE(got.error()) << address;
  }
  const json log = stats()["requests"];
  // The three lookups that are sent elsewhere stop after their first request. The fourth makes
  // ten, as its hops stay below the base.
  ASSERT_EQ(log.size(), 3u + 10u);  // one each, and the tenth redirect reply not followed
  for (const auto& request : log) {
    EXPECT_EQ(request["scheme"], "http") << request.dump();
    // The path that the outside redirects point to must not appear, whichever listener it would
    // have arrived at.
    EXPECT_NE(request["path"], "/api/ip/7.7.7.7") << request.dump();
  }
}

TEST_F(Lookup, HttpsBaseFollowsARedirectToAnotherHttpsOrigin) {
  // The service's certificate names localhost too.
  const std::string byName = "https://localhost" + service().BaseURL().substr(std::string("https://127.0.0.1").size());
  ASSERT_FALSE(service().SetScript(json{{"replies", {{"8.1.0.1", {{"location", byName + "api/ip/8.1.0.2"}}}}}}.dump()));
  auto got = ipquery::Client(options()).Get("8.1.0.1");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got.value().Data.Country, "中国");
  const json log = stats()["requests"];
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["path"], "/api/ip/8.1.0.2");
  EXPECT_EQ(log[1]["scheme"], "https");
}

TEST_F(Lookup, ServerThatNeverAnswersFailsAtTheTimeLimit) {
  ASSERT_FALSE(service().SetScript(R"({"replies":{"6.6.6.6":{"hang":true}}})"));
  ipquery::ClientOptions o = options();
  o.timeout = std::chrono::milliseconds(500);
  ipquery::Client client(o);
  // A steady clock does not jump when the system time is set, so the measured span is real elapsed
  // time.
  const auto start = std::chrono::steady_clock::now();
  auto got = client.Get("6.6.6.6");
  // Taken right after the call, so that the checks below do not count towards it.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(got.ok());
  EXPECT_TRUE(got.error());
  // libcurl's own clock can fire its timer a fraction of a millisecond
  // before ours has seen the whole bound pass.
  EXPECT_GE(took, o.timeout - std::chrono::milliseconds(5));
  EXPECT_LT(took, std::chrono::seconds(30));  // bounded, not hung
}

TEST_F(Lookup, TimeLimitBoundsTheWholeExchangeNotEachReply) {
  // Six replies (five redirects and the record), each 300 ms late: every reply
  // comes well within 1 s, the exchange as a whole does not.
  ASSERT_FALSE(service().SetScript(
      R"({"replies":{"5.5.5.5":{"redirects":5,"delay":0.3,"json":{"ret":0,"data":{"city":"慢"}}}}})"));
  ipquery::ClientOptions o = options();
  // Six delays of 300 ms add up to 1.8 s, well over this limit. A limit that started anew with
  // each reply would let the lookup through.
  o.timeout = std::chrono::seconds(1);
  EXPECT_FALSE(ipquery::Client(o).Get("5.5.5.5").ok());

  // The same script with a generous limit succeeds, which shows that the failure above came from
  // the time limit and not from the redirects.
  o.timeout = std::chrono::seconds(20);
  auto got = ipquery::Client(o).Get("5.5.5.5");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got.value().Data.City, "慢");
}

TEST_F(Lookup, BodyOverTheSizeBoundIsAReadFailure) {
  const ipquery::ClientOptions o = options();
  // Signed 64-bit, so that limit + 1 and 8 * limit below are worked out without overflow.
  const auto limit = static_cast<std::int64_t>(o.maxBodyBytes);
  // Pins the default bound at 1048576 bytes, as options() leaves it unchanged.
  ASSERT_EQ(limit, 1 << 20);
  const json record = {{"ret", 0}, {"data", {{"city", "大"}}}};
  // The bound itself is allowed and one byte more is not. Each side is tried with and without
  // chunked transfer: a chunked reply announces no total length, so the client can only notice the
  // excess while it is reading.
  ASSERT_FALSE(service().SetScript(json{{"replies",
                                         {{"4.0.0.1", {{"json", record}, {"pad_to", limit}}},
                                          {"4.0.0.2", {{"json", record}, {"pad_to", limit}, {"chunked", true}}},
                                          {"4.0.0.3", {{"json", record}, {"pad_to", limit + 1}}},
                                          {"4.0.0.4", {{"json", record}, {"pad_to", limit + 1}, {"chunked", true}}},
                                          {"4.0.0.5", {{"json", record}, {"pad_to", 8 * limit}, {"chunked", true}}}}}}
                                       .dump()));
  ipquery::Client client(o);
  for (const char* address : {"4.0.0.1", "4.0.0.2"}) {
    auto got = client.Get(address);
    ASSERT_TRUE(got.ok()) << address << ": " << got.error().message();
    EXPECT_EQ(got.value().Data.City, "大");
  }
  for (const char* address : {"4.0.0.3", "4.0.0.4", "4.0.0.5"}) {
    auto got = client.Get(address);
    EXPECT_FALSE(got.ok()) << address;
    EXPECT_TRUE(got.error()) << address;
  }
  // The client is still usable afterwards.
  EXPECT_TRUE(client.Get("4.0.0.1").ok());
}

TEST_F(Lookup, UntrustedCertificateFails) {
  struct Case {
    const char* name;
    std::string caFile;
  };
  // An empty file name means the system's own roots, which do not include the authority made for
  // this run. A CA file that is missing has to fail the lookup too, not fall back to other roots.
  const std::vector<Case> cases = {
      {"system roots", ""},
      {"an unrelated CA", service().OtherCAFile()},
      {"a CA file that does not exist", service().CAFile() + ".missing"},
  };
  for (const auto& c : cases) {
    ipquery::ClientOptions o = options();
    o.caFile = c.caFile;
    auto got = ipquery::Client(o).Get("3.3.3.3");
    EXPECT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(got.error()) << c.name;
  }
  // Certificates are checked during the TLS handshake, before any HTTP is sent, so the service
  // must have logged nothing.
  EXPECT_TRUE(stats()["requests"].empty());
}

TEST_F(Lookup, RefusedConnectionFails) {
  // A loopback port that was just free: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zeroing the structure leaves the port at 0, which asks the kernel to choose a free one in
  // bind.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Reads back the port that the kernel chose; until then the structure still holds 0.
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // The socket was bound but did not listen, and closing it gives the port back. The lookup then
  // meets a refused connection.
  close(fd);

  ipquery::ClientOptions o = options();
  // The port is stored in network byte order and has to be converted before it is printed.
  o.baseURL = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  auto got = ipquery::Client(o).Get("2.2.2.2");
  EXPECT_FALSE(got.ok());
  EXPECT_TRUE(got.error());
}

}  // namespace
