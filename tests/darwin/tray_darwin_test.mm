// SPDX-License-Identifier: Apache-2.0
// The macOS tray's logic, run against the AppKit stand-ins: what it puts in
// the menu bar, how clicks come back, and how it quits.
#import <AppKit/AppKit.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tray/click_receiver.h"
#include "tray/tray.h"
#include "tray/tray_darwin.h"

// Runs a C++ function handed over in an NSValue.
@interface TestMainThreadCall : NSObject
- (void)call:(NSValue*)fn;
@end

@implementation TestMainThreadCall
- (void)call:(NSValue*)fn {
  (*static_cast<const std::function<void()>*>([fn pointerValue]))();
}
@end

namespace tray {
namespace {

using test_support::ClickReceiver;
using test_support::Eventually;

// Runs `fn` on the main thread, where AppKit objects live, and waits.
void OnMain(const std::function<void()>& fn) {
  if ([NSThread isMainThread]) {
    fn();
    return;
  }
  @autoreleasepool {
    TestMainThreadCall* call = [[TestMainThreadCall alloc] init];
    [call performSelectorOnMainThread:@selector(call:) withObject:[NSValue valueWithPointer:&fn] waitUntilDone:YES];
    [call release];
  }
}

std::string Str(NSString* s) { return s == nil ? "<nil>" : [s UTF8String]; }

NSStatusItem* StatusItem() { return [[[NSStatusBar systemStatusBar] standinItems] lastObject]; }

NSMenuItem* MenuItemAt(std::size_t i) { return [[StatusItem() menu] itemAtIndex:static_cast<NSInteger>(i)]; }

// One menu item as AppKit holds it.
struct Shown {
  bool separator;
  std::string title;
  std::string toolTip;
  bool enabled;
  NSControlStateValue state;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << (s.separator ? "--- " : "") << s.title << " [" << s.toolTip << "] "
            << (s.enabled ? "enabled" : "disabled") << " state " << s.state;
}

std::vector<Shown> ShownMenu() {
  std::vector<Shown> out;
  OnMain([&] {
    NSMenu* menu = [StatusItem() menu];
    for (NSInteger i = 0; i < [menu numberOfItems]; ++i) {
      NSMenuItem* item = [menu itemAtIndex:i];
      if ([item isSeparatorItem]) {
        out.push_back({true, "", "", true, NSControlStateValueOff});
      } else {
        out.push_back({false, Str([item title]), [item toolTip] ? Str([item toolTip]) : "",
                       static_cast<bool>([item isEnabled]), [item state]});
      }
    }
  });
  return out;
}

void Click(std::size_t i) {
  OnMain([&] { [MenuItemAt(i) standinClick]; });
}

// Runs a fresh tray on this (the main) thread. `scenario` runs as the ready
// callback, on another thread, and the tray is quit (twice) when it returns.
void RunTray(const std::function<void(Tray&)>& scenario) {
  std::unique_ptr<Tray> tray = New();
  ASSERT_NE(tray, nullptr);
  const NSInteger terminatedBefore = [[NSApplication sharedApplication] standinTerminateCount];
  const std::thread::id main = std::this_thread::get_id();
  std::optional<std::thread::id> readyOn, exitedOn;
  tray->Run(
      [&] {
        readyOn = std::this_thread::get_id();
        scenario(*tray);
        tray->Quit();
        tray->Quit();
      },
      [&] { exitedOn = std::this_thread::get_id(); });
  ASSERT_TRUE(readyOn);
  EXPECT_NE(*readyOn, main);
  EXPECT_EQ(exitedOn, main);
  EXPECT_EQ([NSApp standinTerminateCount], terminatedBefore + 1);
}

struct AppMenu {
  MenuItem* address;
  MenuItem* ping;
  MenuItem* autoStart;
};

AppMenu Build(Tray& tray) {
  AppMenu m{};
  m.address = tray.AddItem("等待检测 IP...", "点击复制 IP");
  m.address->Disable();
  tray.AddSeparator();
  m.ping = tray.AddItem("Ping", "Ping IP 地址");
  tray.AddSeparator();
  m.autoStart = tray.AddCheckboxItem("开机启动", "设置开机自动启动", true);
  return m;
}

// NSLog lines, caught while a test listens: GNUstep logs every object
// autoreleased on a thread that has no pool (and leaks it).
std::mutex logMu;
std::vector<std::string> logLines;  // guarded by logMu

void CatchLog(NSString* line) {
  std::lock_guard<std::mutex> lock(logMu);
  logLines.push_back(Str(line));
}

constexpr NSControlStateValue kOn = NSControlStateValueOn;
constexpr NSControlStateValue kOff = NSControlStateValueOff;

TEST(DarwinTray, AccessoryAppWithAFullColourIconTooltipAndTheMenuInOrder) {
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 7};
  RunTray([&](Tray& tray) {
    tray.SetIcon(png);
    tray.SetTooltip("IP 信息工具");
    AppMenu m = Build(tray);

    OnMain([&] {
      EXPECT_EQ([NSApp activationPolicy], NSApplicationActivationPolicyAccessory);
      NSStatusItem* item = StatusItem();
      ASSERT_NE(item, nil);
      EXPECT_EQ([item length], NSVariableStatusItemLength);
      NSStatusBarButton* button = [item button];
      EXPECT_EQ(Str([button title]), "");
      EXPECT_EQ(Str([button toolTip]), "IP 信息工具");
      NSImage* image = [button image];
      ASSERT_NE(image, nil);
      EXPECT_EQ([image size].width, 16);
      EXPECT_EQ([image size].height, 16);
      EXPECT_FALSE([image isTemplate]);
      NSData* data = [image standinData];
      EXPECT_EQ(std::vector<std::uint8_t>(static_cast<const std::uint8_t*>([data bytes]),
                                          static_cast<const std::uint8_t*>([data bytes]) + [data length]),
                png);
      EXPECT_FALSE([[item menu] autoenablesItems]);
    });
    EXPECT_EQ(ShownMenu(), (std::vector<Shown>{
                               {false, "等待检测 IP...", "点击复制 IP", false, kOff},
                               {true, "", "", true, kOff},
                               {false, "Ping", "Ping IP 地址", true, kOff},
                               {true, "", "", true, kOff},
                               {false, "开机启动", "设置开机自动启动", true, kOn},
                           }));

    // Each change has been made on the main thread by the time it returns.
    m.address->SetTitle("8.8.8.8 美国 Google");
    m.address->Enable();
    m.autoStart->Uncheck();
    m.ping->Disable();
    EXPECT_EQ(ShownMenu(), (std::vector<Shown>{
                               {false, "8.8.8.8 美国 Google", "点击复制 IP", true, kOff},
                               {true, "", "", true, kOff},
                               {false, "Ping", "Ping IP 地址", false, kOff},
                               {true, "", "", true, kOff},
                               {false, "开机启动", "设置开机自动启动", true, kOff},
                           }));
  });
  // The tray took its status item away with it.
  @autoreleasepool {
    EXPECT_EQ([[[NSStatusBar systemStatusBar] standinItems] count], 0u);
  }
}

TEST(DarwinTray, ClicksReachTheWaitingReceiverOnlyFromEnabledItemsAndChangeNothing) {
  RunTray([&](Tray& tray) {
    AppMenu m = Build(tray);
    enum { kAddress, kPing, kAutoStart };
    ClickReceiver receiver({&m.address->Clicks(), &m.ping->Clicks(), &m.autoStart->Clicks()});
    auto clickUntilTaken = [&](std::size_t position, std::size_t index) {
      return Eventually([&] {
        if (receiver.Has(index)) return true;
        Click(position);
        return false;
      });
    };

    // A click that reaches the disabled address item is not reported.
    for (int i = 0; i < 3; ++i) Click(0);
    EXPECT_TRUE(clickUntilTaken(2, kPing));
    EXPECT_FALSE(receiver.Has(kAddress));

    // The checkbox keeps the state the application gave it.
    EXPECT_TRUE(clickUntilTaken(4, kAutoStart));
    EXPECT_TRUE(m.autoStart->Checked());
    EXPECT_EQ(ShownMenu()[4].state, kOn);

    m.address->Enable();
    EXPECT_TRUE(clickUntilTaken(0, kAddress));

    // A hidden item is hidden in the menu, where AppKit lets no one choose it.
    m.ping->SetHidden(true);
    bool hidden = false;
    OnMain([&] { hidden = [[[StatusItem() menu] itemAtIndex:2] isHidden]; });
    EXPECT_TRUE(hidden);
    m.ping->SetHidden(false);
    OnMain([&] { hidden = [[[StatusItem() menu] itemAtIndex:2] isHidden]; });
    EXPECT_FALSE(hidden);
  });
}

TEST(DarwinTray, ItemsAddedBeforeLaunchShowAndTheMainThreadCanChangeThem) {
  std::unique_ptr<Tray> tray = New();
  MenuItem* early = tray->AddItem("Early", "");
  std::vector<Shown> seen;
  tray->Run(
      [&] {
        // From the main thread an operation applies directly.
        OnMain([&] { early->SetTitle("From main"); });
        seen = ShownMenu();
        tray->Quit();
      },
      [&] { early->SetTitle("At exit"); });
  EXPECT_EQ(seen, (std::vector<Shown>{{false, "From main", "", true, kOff}}));
}

TEST(DarwinTray, QuitBeforeLaunchTerminatesAsSoonAsLaunchingFinishes) {
  std::unique_ptr<Tray> tray = New();
  tray->Quit();
  bool exited = false;
  tray->Run([] {}, [&] { exited = true; });
  EXPECT_TRUE(exited);
}

}  // namespace
}  // namespace tray

namespace tray {
namespace {

// What the will-finish-launching hook saw.
std::mutex hookMu;
std::optional<std::thread::id> hookOn;  // guarded by hookMu
NSUInteger itemsAtHook = 0;             // guarded by hookMu

void RecordHook() {
  std::lock_guard<std::mutex> lock(hookMu);
  hookOn = std::this_thread::get_id();
  itemsAtHook = [[[NSStatusBar systemStatusBar] standinItems] count];
}

TEST(DarwinTray, TheWillFinishLaunchingHookRunsOnTheMainThreadBeforeTheMenuBarItem) {
  NSUInteger itemsBefore = 0;
  @autoreleasepool {
    itemsBefore = [[[NSStatusBar systemStatusBar] standinItems] count];
  }
  SetWillFinishLaunching(RecordHook);
  std::optional<std::thread::id> seen;
  NSUInteger items = 0;
  RunTray([&](Tray&) {
    std::lock_guard<std::mutex> lock(hookMu);
    seen = hookOn;
    items = itemsAtHook;
  });
  SetWillFinishLaunching(nullptr);
  EXPECT_EQ(seen, std::this_thread::get_id());
  EXPECT_EQ(items, itemsBefore);  // the tray's own item comes after
}

TEST(DarwinTray, ChangesFromAThreadWithoutAPoolLeakNothing) {
  RunTray([&](Tray& tray) {
    AppMenu m = Build(tray);
    _NSLog_printf_handler = CatchLog;
    // A thread of the application's own, with no pool: nothing it asks of
    // the tray may be left for a pool that is not there.
    std::thread bare([&] {
      tray.SetTooltip("无池");
      m.ping->SetTitle("Ping 无池");
    });
    bare.join();
    _NSLog_printf_handler = nullptr;
    OnMain([&] { EXPECT_EQ(Str([MenuItemAt(2) title]), "Ping 无池"); });
  });
  std::lock_guard<std::mutex> lock(logMu);
  for (const std::string& line : logLines) EXPECT_EQ(line.find("without pool"), std::string::npos) << line;
}

}  // namespace
}  // namespace tray
