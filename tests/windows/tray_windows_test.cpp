// SPDX-License-Identifier: Apache-2.0
// The Windows tray under Wine: its icon in the notification area, its menu
// opened by the icon's events and answered with keys, and its end.
#include "tray/tray_windows.h"

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "icon/icon.h"
#include "tests/tray/click_receiver.h"
#include "tray/tray.h"

namespace tray {
namespace {

using namespace std::chrono_literals;
using test_support::ClickReceiver;
using test_support::Eventually;

// The popup menu that is open now, if any ("#32768" is the menu class).
HWND OpenPopup() { return FindWindowW(L"#32768", nullptr); }

// Chooses the `n`th enabled entry of the open menu with the keyboard.
void ChooseWithKeys(HWND popup, int n) {
  for (int i = 0; i < n; ++i) PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
}

TEST(TrayWindows, MenuOpensOnTheIconsEventsAndReportsTheChosenItem) {
  std::unique_ptr<Tray> tray = New();
  std::atomic<bool> exited{false};
  MenuItem* first = nullptr;
  MenuItem* disabled = nullptr;
  MenuItem* third = nullptr;
  std::atomic<bool> ready{false};
  std::thread driver;
  tray->Run(
      [&] {
        icon::SetTrayIcon(*tray);
        tray->SetTooltip("Pelkora");
        first = tray->AddItem("📍 8.8.8.8 美国", "");
        disabled = tray->AddItem("Ping", "");
        disabled->Disable();
        tray->AddSeparator();
        third = tray->AddCheckboxItem("开机启动", "", true);
        ready = true;
        driver = std::thread([&] {
          // However the checks end, the tray's run ends too.
          std::shared_ptr<void> quit(nullptr, [&](void*) { tray->Quit(); });
          ClickReceiver clicks({&first->Clicks(), &disabled->Clicks(), &third->Clicks()});
          HWND window = FindWindowW(kWindowClass, nullptr);
          ASSERT_NE(window, nullptr);
          // A left click (version 4: NIN_SELECT), then the first entry.
          PostMessageW(window, kIconMessage, 0, MAKELPARAM(NIN_SELECT, kIconId));
          ASSERT_TRUE(Eventually([] { return OpenPopup() != nullptr; }));
          ChooseWithKeys(OpenPopup(), 1);
          ASSERT_TRUE(Eventually([&] { return clicks.Got().size() == 1; }));
          ASSERT_TRUE(Eventually([] { return OpenPopup() == nullptr; }));
          // A right click (WM_CONTEXTMENU). Enter on the disabled entry
          // reports nothing; the checkbox after the separator is reported.
          PostMessageW(window, kIconMessage, 0, MAKELPARAM(WM_CONTEXTMENU, kIconId));
          ASSERT_TRUE(Eventually([] { return OpenPopup() != nullptr; }));
          ChooseWithKeys(OpenPopup(), 2);
          std::this_thread::sleep_for(300ms);
          EXPECT_EQ(clicks.Got().size(), 1u);
          if (OpenPopup() != nullptr) PostMessageW(OpenPopup(), WM_KEYDOWN, VK_ESCAPE, 0);
          ASSERT_TRUE(Eventually([] { return OpenPopup() == nullptr; }));
          PostMessageW(window, kIconMessage, 0, MAKELPARAM(WM_CONTEXTMENU, kIconId));
          ASSERT_TRUE(Eventually([] { return OpenPopup() != nullptr; }));
          ChooseWithKeys(OpenPopup(), 3);
          ASSERT_TRUE(Eventually([&] { return clicks.Got().size() == 2; }));
          EXPECT_EQ(clicks.Got()[0], 0u);
          EXPECT_EQ(clicks.Got()[1], 2u);
          // A click never changes the mark: the application owns it.
          EXPECT_TRUE(third->Checked());
          // Explorer restarting: the icon is added again, and still answers.
          SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
          PostMessageW(window, kIconMessage, 0, MAKELPARAM(WM_CONTEXTMENU, kIconId));
          ASSERT_TRUE(Eventually([] { return OpenPopup() != nullptr; }));
          PostMessageW(OpenPopup(), WM_KEYDOWN, VK_ESCAPE, 0);
          ASSERT_TRUE(Eventually([] { return OpenPopup() == nullptr; }));
          EXPECT_EQ(clicks.Got().size(), 2u);
        });
      },
      [&] { exited = true; });
  if (driver.joinable()) driver.join();
  EXPECT_TRUE(ready);
  EXPECT_TRUE(exited);
  EXPECT_EQ(FindWindowW(kWindowClass, nullptr), nullptr);
}

// Logoff and shutdown: the application ends inside WM_ENDSESSION, once.
TEST(TrayWindows, TheSessionsEndEndsTheApplicationOnce) {
  std::unique_ptr<Tray> tray = New();
  std::atomic<int> exits{0};
  std::thread driver;
  tray->Run(
      [&] {
        driver = std::thread([&] {
          HWND window = FindWindowW(kWindowClass, nullptr);
          ASSERT_NE(window, nullptr);
          EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
          EXPECT_EQ(exits, 0);  // asking is not ending
          SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
          EXPECT_EQ(exits, 1);  // ended before the answer returned
        });
      },
      [&] { ++exits; });
  if (driver.joinable()) driver.join();
  EXPECT_EQ(exits, 1);
  tray->Quit();  // later quits do nothing
  EXPECT_EQ(exits, 1);
}

TEST(TrayWindows, AQuitBeforeRunEndsRunAtOnce) {
  std::unique_ptr<Tray> tray = New();
  tray->Quit();
  bool exited = false;
  tray->Run([] {}, [&] { exited = true; });
  EXPECT_TRUE(exited);
}

}  // namespace
}  // namespace tray
