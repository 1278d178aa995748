// SPDX-License-Identifier: Apache-2.0
// The application with its own service (the stand-in, a real child process):
// lookups and tool pages go out only while that child holds the port, and
// quitting ends it.
#include <atomic>
#include <chrono>

#include "app_fixture.h"
#include "common/build_config.h"
#include "service_support.h"

namespace apptest {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kBase(pelkora::webBaseURL);
const auto* const kOpener = ::testing::AddGlobalTestEnvironment(new OpenerEnvironment);

class ServiceGate : public AppTest {
 protected:
  ServiceGate() { log_ = std::fopen(logPath_.c_str(), "w"); }
  ~ServiceGate() override {
    Stop();
    app_.reset();
    if (log_ != nullptr) std::fclose(log_);
  }

  // The application's own service is the stand-in on `listen`; lookups are
  // counted and answer one record.
  app::Platform PlatformWithService(const std::string& listen) {
    app::Platform p = MakePlatform();
    p.err = log_;
    p.newService = [this, listen]() -> std::unique_ptr<app::ServiceSupervisor> {
      auto s = std::make_unique<app::ServiceSupervisor>(FakeServiceOptions(data_.path(), listen, log_));
      supervisor_ = s.get();
      return s;
    };
    p.lookup = [this](std::string_view) -> pelkora::Result<ipquery::IPInfo> {
      ++lookups_;
      ipquery::IPInfo info;
      info.Data.Country = "美国";
      return info;
    };
    return p;
  }

  // Clicks the tool items, then the start-at-login item, whose report tells
  // that the loop has run the tool actions before it.
  void ClickTools() {
    const std::size_t shown = shown_->All().size();
    for (std::size_t p : {kPing, kTcping, kTrace, kAutoStart}) ASSERT_TRUE(ClickServed(p));
    ASSERT_TRUE(shown_->WaitForCount(shown + 1));
  }

  std::string Log() { return ReadFile(logPath_); }

  TempDir data_;
  std::string logPath_ = data_ / "supervisor.log";
  std::FILE* log_ = nullptr;
  std::atomic<app::ServiceSupervisor*> supervisor_{nullptr};
  std::atomic<int> lookups_{0};
};

TEST_F(ServiceGate, PortHeldByAnotherProgramTurnsLookupsAndToolPagesOff) {
  LoopbackPort taken(/*listening=*/true);
  Launch(PlatformWithService(taken.listen()));
  ASSERT_TRUE(
      WaitUntil([&] { return Log().find(taken.listen() + " is in use by another program") != std::string::npos; }));

  app_->handleClipboardText("8.8.8.8");
  ASSERT_TRUE(shown_->WaitForCount(1));
  EXPECT_EQ(shown_->All().at(0), (Shown{"查询失败", "8.8.8.8\n网络错误", "", ""}));
  EXPECT_EQ(lookups_, 0);

  ClickTools();
  shown_->Answer("ip-8.8.8.8|button:Ping");
  EXPECT_TRUE(opened_->All().empty());
  EXPECT_EQ(Out(), "通知按钮点击: ip-8.8.8.8|button:Ping\n");
}

TEST_F(ServiceGate, ServiceThatHoldsThePortGetsLookupsAndToolPagesAndQuitEndsItWithinASecond) {
  const int port = FreePort();
  Launch(PlatformWithService("127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(WaitUntil([&] { return supervisor_.load() != nullptr && supervisor_.load()->Ready(); }));

  app_->handleClipboardText("8.8.8.8");
  ASSERT_TRUE(shown_->WaitForCount(1));
  EXPECT_EQ(shown_->All().at(0).title, "检测到 IP");
  EXPECT_EQ(lookups_, 1);

  ClickTools();
  shown_->Answer("ip-8.8.8.8|button:Tcping");
  // Each carries the key handed to the child, so that its page runs.
  const std::string key = "?key=" + FakeStarts(data_.path()).at(0).key;
  EXPECT_EQ(opened_->All(),
            (std::vector<std::string>{kBase + "ping/8.8.8.8" + key, kBase + "tcping/8.8.8.8" + key,
                                      kBase + "traceroute/8.8.8.8" + key, kBase + "tcping/8.8.8.8" + key}));

  const pid_t child = FakeStarts(data_.path()).at(0).pid;
  const auto began = Clock::now();
  ASSERT_TRUE(ClickServed(kQuit));
  main_.join();
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(1));
  EXPECT_FALSE(Exists(child));
  EXPECT_FALSE(Accepts(port));
  EXPECT_EQ(Log(), "");
}

// A press on an older notification launches the application, and its answer
// comes before the service is ready: the page opens once it is.
TEST_F(ServiceGate, AButtonAnswerBeforeTheServiceIsReadyOpensItsPageOnceItIs) {
  WriteFile(data_ / "ready-delay-ms", "700");
  Launch(PlatformWithService("127.0.0.1:" + std::to_string(FreePort())));
  ASSERT_TRUE(WaitUntil([&] { return supervisor_.load() != nullptr; }));
  ASSERT_FALSE(supervisor_.load()->Ready());
  shown_->Answer("ip-8.8.8.8|button:Ping");
  shown_->Answer("ipv6-2001:db8::1|button:Trace");
  shown_->Answer("ip-8.8.8.8|button:default");  // no page: nothing held
  EXPECT_TRUE(opened_->All().empty());
  ASSERT_TRUE(WaitUntil([&] { return opened_->All().size() >= 2; }));
  EXPECT_TRUE(supervisor_.load()->Ready());
  // Opened as the service's own pages are: with its key.
  const std::string key = "?key=" + FakeStarts(data_.path()).at(0).key;
  EXPECT_EQ(opened_->All(),
            (std::vector<std::string>{kBase + "ping/8.8.8.8" + key, kBase + "traceroute_ipv6/2001:db8::1" + key}));
  EXPECT_EQ(Log(), "");
}

// A service that never comes: after the wait, nothing opens, and stderr says
// so; quitting does not wait for held pages.
TEST_F(ServiceGate, AButtonAnswerWhoseServiceNeverComesOpensNothingAndSaysSo) {
  LoopbackPort taken(/*listening=*/true);
  app::Platform p = PlatformWithService(taken.listen());
  p.serviceWait = std::chrono::milliseconds(300);
  Launch(std::move(p));
  shown_->Answer("ip-8.8.8.8|button:Tcping");
  const std::string said =
      "pelkora: pelkora-service was not ready within 300 ms; " + kBase + "tcping/8.8.8.8 was not opened\n";
  ASSERT_TRUE(WaitUntil([&] { return Log().find(said) != std::string::npos; }));
  EXPECT_TRUE(opened_->All().empty());

  shown_->Answer("ip-8.8.8.8|button:Ping");  // held when the quit comes
  const auto began = Clock::now();
  ASSERT_TRUE(ClickServed(kQuit));
  main_.join();
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(1));
  EXPECT_TRUE(opened_->All().empty());
}

}  // namespace
}  // namespace apptest
