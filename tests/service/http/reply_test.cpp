// SPDX-License-Identifier: Apache-2.0
// The reply to each kind of request, and the head it goes out with, decided
// without a server over a small data folder written for the test.
#include "service/http/reply.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "service/data/mkxdb.h"

namespace service::http {
namespace {

// Holds only letters, digits, '-' and '_', none of which HTML or a URL needs to escape, so the
// tests can search a page for the key exactly as written here.
constexpr const char* kKey = "abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE";

// 8.8.8.0/24 known, everything else not.
class Replies : public ::testing::Test {
 protected:
  // Builds both data files once for the whole suite. A failed ASSERT returns from this function
  // alone and leaves db_ null, so a test has to check db_ before it dereferences it.
  static void SetUpTestSuite() {
    // mkdtemp overwrites the X's in place, so it needs a writable string; dir_ takes the name only
    // once the folder exists.
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelkora-reply.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    using data::mkxdb::Key;
    const std::vector<data::mkxdb::Segment> v4 = {
        {Key{0x08080800}, Key{0x080808ff}, "美国|0|0|Level3|US|15169|Google LLC"}};
    const std::vector<data::mkxdb::Segment> v6 = {{Key{1}, Key{1}, "0|0|内网IP|内网IP|0"}};
    for (const auto& [name, family, segments] : {std::tuple{"/ipv4.xdb", 4, v4}, std::tuple{"/ipv6.xdb", 6, v6}}) {
      auto file = data::mkxdb::BuildXdb(family, 1700000000, segments);
      ASSERT_TRUE(file) << file.error().message();
      // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
      // and closed before Open reads the folder.
      std::ofstream(dir_ + name, std::ios::binary) << file.value();
    }
    auto db = data::Database::Open(dir_);
    ASSERT_TRUE(db) << db.error().message();
    db_ = db.value();
  }
  static void TearDownTestSuite() {
    // The suite's reference to the database goes before the files under it do. The error_code
    // overload keeps a failed removal from throwing.
    db_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  static inline std::string dir_;
  static inline std::shared_ptr<const data::Database> db_;
};

TEST_F(Replies, EachRouteGetsItsStatusTypeAndHeaders) {
  ASSERT_TRUE(db_);
  const VersionInfo info{"1.2.3", 1700000000, 1700000000, {}};
  // The table's rows hold references to these two guards, so both must outlive it.
  const Guard personal{true, 47815, false, kKey};
  const Guard open{};
  const struct Case {
    const char* method;
    const char* target;
    const Guard& guard;
    int status;
    std::string_view type;
    std::string_view extra;  // the extra header's name
    bool close;
    const char* body;  // a part of it
  } cases[] = {
      {"GET", "/healthz", open, 200, "text/plain; charset=utf-8", "", false, "ok"},
      {"HEAD", "/healthz", open, 200, "text/plain; charset=utf-8", "", false, "ok"},
      {"GET", "/api/version", open, 200, "application/json; charset=utf-8", "", false, "\"version\":\"1.2.3\""},
      {"GET", "/api/ip/8.8.8.8", open, 200, "application/json; charset=utf-8", "", false, "\"isp\":\"Level3\""},
      {"GET", "/api/ip/9.9.9.9", open, 200, "application/json; charset=utf-8", "", false, "\"ret\":2"},
      {"GET", "/api/ip/x", open, 200, "application/json; charset=utf-8", "", false, "\"ret\":1"},
      {"GET", "/api/ips?list=8.8.8.8,x", open, 200, "application/json; charset=utf-8", "", false, "[{\"ret\":0,"},
      {"GET", "/?q=8.8.8.8", open, 200, "text/html; charset=utf-8", "", false, "href=\"/ping/8.8.8.8\""},
      // A personal index carries the key in its links: never stored.
      {"GET", "/?q=8.8.8.8", personal, 200, "text/html; charset=utf-8", "Cache-Control", false, kKey},
      {"GET", "/api/ips", open, 400, "text/html; charset=utf-8", "", false, "list"},
      {"GET", "/nothing", open, 404, "text/html; charset=utf-8", "", false, "找不到这个页面"},
      // An address of the other family: a link to the page that serves it.
      {"GET", "/ping/::1?count=5&key=k", open, 400, "text/html; charset=utf-8", "", false,
       "<a href=\"/ping_ipv6/::1?count=5&amp;key=k\">打开 /ping_ipv6/::1?count=5&amp;key=k</a>"},
      {"POST", "/api/ip/8.8.8.8", open, 405, "text/html; charset=utf-8", "Allow", true, "GET和HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // Filled beforehand to show that Respond replaces what the caller's buffer held instead of
    // appending to it.
    std::string body = "left over";
    const Reply r = Respond(Resolve(c.method, c.target), ReplyContext{*db_, info, c.guard}, body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.contentType, c.type);
    EXPECT_EQ(r.extraName, c.extra);
    EXPECT_EQ(r.close, c.close);
    // A HEAD request gets the same body as GET, as the "ok" expected in its row shows; the reply
    // merely carries the flag.
    EXPECT_EQ(r.head, std::string_view(c.method) == "HEAD");
    EXPECT_NE(body.find(c.body), std::string::npos) << body;
    EXPECT_EQ(body.find("left over"), std::string::npos);
  }
  std::string body;
  // The target is 8 + 1100 = 1108 characters. Its length decides before the address is looked at,
  // since a short malformed address would get 200.
  const Reply tooLong =
      Respond(Resolve("GET", "/api/ip/" + std::string(1100, '1')), ReplyContext{*db_, info, open}, body);
  EXPECT_EQ(tooLong.status, 414);
  EXPECT_TRUE(tooLong.close);
}

// Covers two admissions that end in a page instead of a run: one asks for confirmation, the other
// refuses. Both close the connection.
TEST(Reply, ToolsThatDoNotRunGetAClosingPage) {
  const Guard personal{true, 47815, false, kKey};
  const Route route = Resolve("GET", "/tcping/127.0.0.1?port=22");
  std::string body;
  Admission confirm;
  confirm.kind = Admission::Kind::Confirm;
  Reply r = AdmissionReply(confirm, route, personal, body);
  EXPECT_EQ(r.status, 200);
  // The confirmation form contains the key, as the check on the body below shows, so the page must
  // not stay in a cache.
  EXPECT_EQ(r.extraName, "Cache-Control");
  EXPECT_EQ(r.extraValue, "no-store");
  EXPECT_TRUE(r.close);
  EXPECT_NE(body.find("name=\"key\" value=\"" + std::string(kKey) + "\""), std::string::npos);

  Admission busy;
  busy.kind = Admission::Kind::Busy;
  busy.status = 429;
  busy.reason = "太多";
  r = AdmissionReply(busy, route, personal, body);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.extraName, "Retry-After");
  EXPECT_TRUE(r.close);
  EXPECT_NE(body.find("太多"), std::string::npos);
}

TEST(Reply, TheHeadIsOneBlockOfHeaderLines) {
  std::string out = "kept";
  std::string body;
  // The 12 is passed separately from the body and goes into Content-Length as given. "kept" shows
  // that the head is appended to what out already holds.
  AppendResponseHead(out, ErrorReply(405, "x", false, true, body), 12, false);
  std::string want =
      "keptHTTP/1.1 405 Method Not Allowed\r\nServer: pelkora-service\r\n"
      "Content-Type: text/html; charset=utf-8\r\n";
  // Taken from the same list the code under test uses, so this checks the place and format of
  // these headers, not their values.
  for (const auto& [name, value] : SecurityHeaders()) want += name + ": " + value + "\r\n";
  want += "Allow: GET, HEAD\r\nContent-Length: 12\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(out, want);

  out.clear();
  // With keep-alive on there is no Connection line at all, because HTTP/1.1 connections persist by
  // default.
  AppendResponseHead(out, Reply{}, 0, true);
  EXPECT_EQ(out.find("Connection"), std::string::npos);
  EXPECT_TRUE(out.ends_with("Content-Length: 0\r\n\r\n"));

  out.clear();
  // A stream's length is unknown when its head is sent, so chunks delimit the body; HTTP/1.1
  // forbids sending Content-Length alongside Transfer-Encoding.
  AppendStreamHead(out);
  EXPECT_NE(out.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(out.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_EQ(out.find("Content-Length"), std::string::npos);
}

}  // namespace
}  // namespace service::http
