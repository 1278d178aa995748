// SPDX-License-Identifier: Apache-2.0
// The detection flow against a real HTTPS service on loopback: what a copied
// text does to the current address, the notifications and the address item.
#include <cstdlib>
#include <cstring>

#include "app_fixture.h"
#include "clipboard/watcher.h"
#include "common/build_config.h"
#include "tests/support/ipservice_process.h"

#include <nlohmann/json.hpp>

namespace apptest {
namespace {

const std::string kBase(pelkora::webBaseURL);
const std::string kButtons = "Ping, Tcping, Trace";
const auto* const kOpener = ::testing::AddGlobalTestEnvironment(new OpenerEnvironment);

class DetectionTest : public AppTest {
 protected:
  // One service for the whole binary, started with the first test that needs it.
  static pelkora::Result<std::unique_ptr<pelkora::testing::IPService>>& Started() {
    static auto started = pelkora::testing::IPService::Start();
    return started;
  }

  void SetUp() override {
    ASSERT_TRUE(Started().ok()) << "the test service did not start: " << Started().error().message();
    service_ = Started().value().get();
    ASSERT_FALSE(service_->SetScript("{}"));
    ASSERT_FALSE(service_->Reset());
  }

  // Lookups go to the test service through the real client.
  app::Platform MakePlatform(std::chrono::milliseconds timeout = 15s) {
    app::Platform p = AppTest::MakePlatform();
    ipquery::ClientOptions options;
    options.baseURL = service_->BaseURL();
    options.caFile = service_->CAFile();
    options.timeout = timeout;
    auto client = std::make_shared<ipquery::Client>(std::move(options));
    // Lives as long as anything that can still start or run a lookup.
    auto inUse = std::make_shared<int>(0);
    lookupsInUse_ = inUse;
    p.lookup = [client, inUse](std::string_view address) { return client->Get(address); };
    return p;
  }

  // Quits, ends the App, and waits until every lookup task has ended too.
  void EndEverything() {
    ASSERT_TRUE(ClickServed(kQuit));
    main_.join();
    app_.reset();
    ASSERT_TRUE(WaitUntil([&] { return lookupsInUse_.expired(); }));
  }

  void Script(const std::string& json) { ASSERT_FALSE(service_->SetScript(json)); }

  // The addresses the service was asked about, in arrival order.
  std::vector<std::string> Asked() {
    std::vector<std::string> asked;
    pelkora::Result<std::string> stats = service_->Stats();
    EXPECT_TRUE(stats.ok()) << stats.error().message();
    if (!stats) return asked;
    auto json = nlohmann::json::parse(stats.value(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object() || !json["requests"].is_array()) return asked;
    for (const auto& request : json["requests"]) {
      const std::string path = request.value("path", "");
      if (path.starts_with("/api/ip/")) asked.push_back(path.substr(8));
    }
    return asked;
  }

  // Waits until the address item shows `title` and is enabled (in this order
  // they change).
  bool WaitForTitle(const std::string& title) {
    return WaitUntil([&] {
      const auto item = tray_->Menu().at(kAddress);
      return item.title == title && item.enabled;
    });
  }

  std::weak_ptr<int> lookupsInUse_;

  pelkora::testing::IPService* service_ = nullptr;
};

struct Case {
  std::string text;
  std::string address;  // the current address afterwards
  bool ipv6;
  Shown shown;
  std::string title;
};

TEST_F(DetectionTest, Table) {
  Script(R"({"replies": {
      "1.2.3.4": {"json": {"ret": 0, "data": {"country": "", "province": "", "city": "", "isp": ""}}},
      "999.1.1.1": {"json": {"ret": 0, "data": {"country": "无效"}}}}})");
  const std::vector<Case> cases = {
      {"10.0.0.1",
       "10.0.0.1",
       false,
       {"检测到 IP", "10.0.0.1\n内网地址", kButtons, "ip-10.0.0.1"},
       "📍 10.0.0.1 (内网)"},
      {" \t fd12::1\r\n",
       "fd12::1",
       true,
       {"检测到 IPv6", "fd12::1\n内网地址", kButtons, "ipv6-fd12::1"},
       "📍 fd12::1 (内网)"},
      // IPv4 wins wherever it stands; of two, the leftmost.
      {"fe80::1 then 192.168.1.1 and 10.0.0.2",
       "192.168.1.1",
       false,
       {"检测到 IP", "192.168.1.1\n内网地址", kButtons, "ip-192.168.1.1"},
       "📍 192.168.1.1 (内网)"},
      {"::ffff:172.16.0.5",
       "172.16.0.5",
       false,
       {"检测到 IP", "172.16.0.5\n内网地址", kButtons, "ip-172.16.0.5"},
       "📍 172.16.0.5 (内网)"},
      {"服务器8.8.8.8端口",
       "8.8.8.8",
       false,
       {"检测到 IP", "IP：8.8.8.8\n国家省份城市：中国 浙江 杭州\n运营商：电信", kButtons, "ip-8.8.8.8"},
       "8.8.8.8 中国 浙江 杭州 电信"},
      // A public IPv6 address: its buttons must open the IPv6 pages.
      {"[2001:db8::1]:443",
       "2001:db8::1",
       true,
       {"检测到 IP", "IP：2001:db8::1\n国家省份城市：中国 浙江 杭州\n运营商：电信", kButtons, "ipv6-2001:db8::1"},
       "2001:db8::1 中国 浙江 杭州 电信"},
      // Not an address at all, but the pattern's match: looked up as public.
      {"999.1.1.1",
       "999.1.1.1",
       false,
       {"检测到 IP", "IP：999.1.1.1\n国家省份城市：无效  \n运营商：", kButtons, "ip-999.1.1.1"},
       "999.1.1.1 无效"},
      {"1.2.3.4",
       "1.2.3.4",
       false,
       {"检测到 IP", "IP：1.2.3.4\n国家省份城市：  \n运营商：", kButtons, "ip-1.2.3.4"},
       "1.2.3.4"},
  };
  Launch(MakePlatform());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    app_->handleClipboardText(c.text);
    app::CurrentAddress r = app_->currentAddress();
    EXPECT_EQ(r.ip, c.address);
    EXPECT_EQ(r.detection, i + 1);
    const std::string suffix = c.ipv6 ? "_ipv6" : "";
    EXPECT_EQ(r.pingPath + " " + r.tcpingPath + " " + r.traceroutePath,
              "ping" + suffix + " tcping" + suffix + " traceroute" + suffix);
    ASSERT_TRUE(shown_->WaitForCount(i + 1));
    EXPECT_EQ(shown_->All().at(i), c.shown);
    EXPECT_TRUE(WaitForTitle(c.title)) << Title(kAddress);
  }
  // Only the public addresses were looked up, each as found.
  EXPECT_EQ(Asked(), (std::vector<std::string>{"8.8.8.8", "2001:db8::1", "999.1.1.1", "1.2.3.4"}));
}

TEST_F(DetectionTest, TextWithoutAnAddressChangesNothing) {
  Launch(MakePlatform());
  app_->handleClipboardText("10.0.0.1");
  ASSERT_TRUE(shown_->WaitForCount(1));
  const auto menu = tray_->Menu();
  for (const std::string text : {"no address here", "12:30:45", "aa:bb:cc:dd:ee:ff", "1.2.3", " \n\t\u3000"}) {
    app_->handleClipboardText(text);
  }
  app::CurrentAddress r = app_->currentAddress();
  EXPECT_EQ(r.ip, "10.0.0.1");
  EXPECT_EQ(r.detection, 1u);
  EXPECT_EQ(tray_->Menu().size(), menu.size());
  EXPECT_EQ(Title(kAddress), "📍 10.0.0.1 (内网)");
  EXPECT_EQ(shown_->All().size(), 1u);
  EXPECT_TRUE(Asked().empty());
}

TEST_F(DetectionTest, PublicIPv6NotificationButtonsOpenTheIPv6Pages) {
  Launch(MakePlatform());
  app_->handleClipboardText("2001:db8::8");
  ASSERT_TRUE(shown_->WaitForCount(1));
  shown_->Answer(shown_->All().at(0).userData + "|button:Ping");
  // The menu's tool items act on the record, which has the same family.
  ASSERT_TRUE(ClickServed(kTrace));
  ASSERT_TRUE(opened_->WaitFor(kBase + "traceroute_ipv6/2001:db8::8"));
  EXPECT_EQ(opened_->All(),
            (std::vector<std::string>{kBase + "ping_ipv6/2001:db8::8", kBase + "traceroute_ipv6/2001:db8::8"}));
}

TEST_F(DetectionTest, FailedLookupOrNonzeroResultShowsTheBareAddress) {
  Script(R"({"replies": {
      "5.6.7.8": {"status": 502, "body": "<html>bad gateway</html>"},
      "6.6.6.6": {"json": {"ret": 1, "data": {"country": "X"}}}}})");
  Launch(MakePlatform());

  // The first detection fails: the item leaves its waiting state all the same.
  app_->handleClipboardText("5.6.7.8");
  ASSERT_TRUE(shown_->WaitForCount(1));
  EXPECT_EQ(shown_->All().at(0), (Shown{"查询失败", "5.6.7.8\n网络错误", "", ""}));
  EXPECT_TRUE(WaitForTitle("5.6.7.8"));

  // A nonzero result code: no notification, the item shows what it would copy.
  app_->handleClipboardText("6.6.6.6");
  EXPECT_TRUE(WaitForTitle("6.6.6.6"));
  EXPECT_EQ(shown_->All().size(), 1u);

  ASSERT_TRUE(ClickServed(kAddress));
  ASSERT_TRUE(events_->WaitFor("copy 6.6.6.6"));
}

TEST_F(DetectionTest, WhileItsLookupIsPendingTheItemShowsTheAddressItActsOn) {
  Script(R"({"replies": {"8.8.4.4": {"delay": 1.0, "json": {"ret": 0, "data": {"city": "慢"}}}}})");
  Launch(MakePlatform());
  app_->handleClipboardText("10.0.0.1");
  ASSERT_TRUE(WaitForTitle("📍 10.0.0.1 (内网)"));
  app_->handleClipboardText("8.8.4.4");
  // Before the reply, the item already shows the bare new address, which
  // the copy and the tools act on.
  EXPECT_EQ(Title(kAddress), "8.8.4.4");
  ASSERT_TRUE(ClickServed(kPing));
  ASSERT_TRUE(ClickServed(kAddress));
  ASSERT_TRUE(events_->WaitFor("copy 8.8.4.4"));
  EXPECT_EQ(opened_->All(), std::vector<std::string>{kBase + "ping/8.8.4.4"});
  EXPECT_TRUE(WaitForTitle("8.8.4.4 慢"));
}

TEST_F(DetectionTest, SlowReplyForAnOlderAddressDoesNotRetitleTheItem) {
  Script(R"({"replies": {"1.1.1.1": {"delay": 1.0, "json": {"ret": 0, "data": {"city": "慢"}}}}})");
  Launch(MakePlatform());
  app_->handleClipboardText("1.1.1.1");  // answered late
  app_->handleClipboardText("9.9.9.9");  // answered at once
  ASSERT_TRUE(shown_->WaitForCount(2));
  EndEverything();

  // Both notifications were shown, the late one last; the item kept the
  // current address.
  EXPECT_EQ(shown_->All().at(0).userData, "ip-9.9.9.9");
  EXPECT_EQ(shown_->All().at(1).body, "IP：1.1.1.1\n国家省份城市：  慢\n运营商：");
  EXPECT_EQ(Title(kAddress), "9.9.9.9 中国 浙江 杭州 电信");
  for (const std::string& op : tray_->Log()) EXPECT_EQ(op.find("慢"), std::string::npos);
}

TEST_F(DetectionTest, SlowReplyForAnEarlierDetectionOfTheSameAddressDoesNotRetitle) {
  Script(R"({"replies": {"9.9.9.9": {"delay": 1.0, "json": {"ret": 0, "data": {"city": "旧"}}}}})");
  Launch(MakePlatform());
  app_->handleClipboardText("9.9.9.9");
  ASSERT_TRUE(WaitUntil([&] { return Asked().size() == 1; }));  // its request is in
  Script(R"({"replies": {"9.9.9.9": {"json": {"ret": 0, "data": {"city": "新"}}}}})");
  app_->handleClipboardText("9.9.9.9");
  ASSERT_TRUE(shown_->WaitForCount(2));
  EndEverything();

  EXPECT_EQ(shown_->All().at(0).body, "IP：9.9.9.9\n国家省份城市：  新\n运营商：");
  EXPECT_EQ(shown_->All().at(1).body, "IP：9.9.9.9\n国家省份城市：  旧\n运营商：");
  EXPECT_EQ(Title(kAddress), "9.9.9.9 新");
  for (const std::string& op : tray_->Log()) EXPECT_EQ(op.find("旧"), std::string::npos);
}

TEST_F(DetectionTest, HangingLookupFailsInTimeAndQuittingDoesNotWaitForIt) {
  Script(R"({"replies": {"7.7.7.7": {"hang": true}}})");
  Launch(MakePlatform(1500ms));
  app_->handleClipboardText("7.7.7.7");
  ASSERT_TRUE(ClickServed(kQuit));
  main_.join();
  app_.reset();
  // Everything is gone while the lookup still waits...
  EXPECT_EQ(shown_->All().size(), 0u);
  // ...which then ends on its own, as a failure.
  ASSERT_TRUE(shown_->WaitForCount(1));
  EXPECT_EQ(shown_->All().at(0), (Shown{"查询失败", "7.7.7.7\n网络错误", "", ""}));
}

// The clipboard as a scripted board under the real watcher: the user's
// copies and the application's own go through it alike.
class Board {
 public:
  void Copy(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = text;
    ++count_;
  }
  clipboard::Natives Natives() {
    clipboard::Natives n;
    n.getChangeCount = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return count_;
    };
    n.getClipboardText = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return strdup(text_.c_str());
    };
    n.setClipboardText = [this](const char* text) {
      Copy(text);
      return pelkora::Error();
    };
    return n;
  }

 private:
  std::mutex mu_;
  std::string text_;        // guarded by mu_
  std::int64_t count_ = 0;  // guarded by mu_
};

TEST_F(DetectionTest, OwnCopyComesBackThroughTheWatcherAndIsIgnoredOnce) {
  auto board = std::make_shared<Board>();
  app::Platform p = MakePlatform();
  p.newClipboard = [board]() -> std::unique_ptr<clipboard::Clipboard> {
    auto watcher = std::make_unique<clipboard::Watcher>(board->Natives());
    watcher->SetInterval(5ms);
    return watcher;
  };
  p.copyToClipboard = [board](const std::string& text) {
    board->Copy(text);
    return pelkora::Error();
  };
  Launch(std::move(p));

  board->Copy("ping 10.0.0.7 please");
  ASSERT_TRUE(shown_->WaitForCount(1));
  ASSERT_TRUE(ClickServed(kAddress));
  ASSERT_TRUE(shown_->WaitForCount(2));
  EXPECT_EQ(shown_->All().at(1), (Shown{"已复制", "IP 地址已复制到剪贴板\n10.0.0.7", "", ""}));
  // The watcher takes the copy as seen: nothing comes back, nothing stays marked.
  ASSERT_TRUE(WaitUntil([&] { return app_->lastCopiedText().empty(); }));
  EXPECT_EQ(app_->currentAddress().detection, 1u);

  // The user copies that address themselves: a detection like any other,
  // here with white space around it.
  board->Copy("\n10.0.0.7 ");
  ASSERT_TRUE(shown_->WaitForCount(3));
  EXPECT_EQ(app_->currentAddress().detection, 2u);

  // Copying what the clipboard already holds changes nothing it reports. The
  // user's next copy ends the mark, so their later copy of that text, after
  // another one, is a detection.
  board->Copy("10.0.0.7");
  ASSERT_TRUE(shown_->WaitForCount(4));
  ASSERT_TRUE(ClickServed(kAddress));
  ASSERT_TRUE(shown_->WaitForCount(5));
  EXPECT_EQ(app_->currentAddress().detection, 3u);
  board->Copy("10.0.0.9");
  ASSERT_TRUE(shown_->WaitForCount(6));
  EXPECT_EQ(app_->lastCopiedText(), "");
  board->Copy("10.0.0.7");
  ASSERT_TRUE(shown_->WaitForCount(7));
  EXPECT_EQ(shown_->All().at(6).userData, "ip-10.0.0.7");
  EXPECT_EQ(app_->currentAddress().ip, "10.0.0.7");
  EXPECT_EQ(app_->currentAddress().detection, 5u);
}

}  // namespace
}  // namespace apptest
