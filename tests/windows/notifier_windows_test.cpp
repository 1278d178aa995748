// SPDX-License-Identifier: Apache-2.0
// The Windows notifier under Wine, where toasts are not available: the
// balloon on the tray's icon, its click opening the menu, and pelkora: URIs
// sent to the tray's window becoming click reports only with our token.
#include "notifier/notifier_windows.h"

#include <shellapi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "icon/icon.h"
#include "notifier/notifier.h"
#include "tests/tray/click_receiver.h"
#include "tray/tray.h"
#include "tray/tray_windows.h"

namespace notifier {
namespace {

using ::testing::ElementsAre;
using tray::test_support::Eventually;

class Reports {
 public:
  pelkora::TextHandler Handler() {
    return [this](const std::string& report) {
      std::lock_guard<std::mutex> lock(mu_);
      got_.push_back(report);
    };
  }
  std::vector<std::string> Got() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> got_;  // guarded by mu_
};

TEST(NotifierWindows, BalloonShowsAndOnlyOurUrisAreClicks) {
  std::unique_ptr<tray::Tray> tray = tray::New();
  Reports reports;
  std::unique_ptr<Notifier> notifier = New();
  std::thread driver;
  tray->Run(
      [&] {
        icon::SetTrayIcon(*tray);
        tray->AddItem("Ping", "");
        driver = std::thread([&] {
          std::shared_ptr<void> quit(nullptr, [&](void*) { tray->Quit(); });
          ASSERT_FALSE(notifier->Init());
          notifier->SetOnClick(reports.Handler());
          EXPECT_FALSE(notifier->Show("检测到 IP", "8.8.8.8 美国 谷歌", "Ping, Tcping, Trace", "8.8.8.8"));
          HWND window = tray::Window();
          ASSERT_NE(window, nullptr);

          const std::string token = UriToken();
          ASSERT_EQ(token.size(), 32u);
          const std::string ours =
              "pelkora:button?token=" + token + "&index=2&data=8.8.8.8&buttons=Ping%2CTcping%2CTrace";
          const std::string forged =
              "pelkora:button?token=" + std::string(32, '0') + "&index=0&data=8.8.8.8&buttons=Ping%2CTcping%2CTrace";
          EXPECT_TRUE(SendUri(window, forged));
          EXPECT_TRUE(SendUri(window, ours));
          EXPECT_TRUE(SendUri(window, "pelkora:open?token=" + token + "&data=1.1.1.1&buttons=Ping"));
          EXPECT_THAT(reports.Got(), ElementsAre("8.8.8.8|button:Trace", "1.1.1.1|button:default"));

          // Wine sends no balloon events: this is the one Windows sends on a click.
          PostMessageW(window, tray::kIconMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, tray::kIconId));
          ASSERT_TRUE(Eventually([] { return FindWindowW(L"#32768", nullptr) != nullptr; }));
          PostMessageW(FindWindowW(L"#32768", nullptr), WM_KEYDOWN, VK_ESCAPE, 0);
          ASSERT_TRUE(Eventually([] { return FindWindowW(L"#32768", nullptr) == nullptr; }));
        });
      },
      [] {});
  if (driver.joinable()) driver.join();
  notifier.reset();
}

TEST(NotifierWindows, ABalloonWithoutATrayIsAnError) {
  std::unique_ptr<Notifier> notifier = New();
  ASSERT_FALSE(notifier->Init());
  EXPECT_TRUE(notifier->Show("t", "b", "", "x"));
}

}  // namespace
}  // namespace notifier
