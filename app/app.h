// SPDX-License-Identifier: Apache-2.0
// The application: the tray menu and its event loop, the actions behind the
// menu items and the notification buttons, and the start-at-login toggle.
// Detection and reporting are in app/detection.h, the texts in
// app/messages.h, the tool pages in app/tool_links.h. Everything here is
// portable; the platform hands in its part as a Platform (app/platform.h
// builds the real one).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/autostart.h"
#include "app/service_supervisor.h"
#include "app/tool_links.h"
#include "clipboard/clipboard.h"
#include "common/error.h"
#include "ipquery/ipquery.h"
#include "notifier/notifier.h"
#include "tray/click_stream.h"
#include "tray/tray.h"

namespace app {

// What the system lets the application do with the clipboard.
enum class ClipboardReads {
  kAllowed,  // reads are allowed (or the system has no such setting)
  kMayAsk,   // the system may ask the user at a read
  kRefused,  // every read is refused
};

// What the application needs from the system. Every member may be empty,
// which the application treats as a service that is not there.
struct Platform {
  // Starts the system's URL opener on `url` and returns without waiting.
  std::function<void(const std::string& url)> openURL;
  // Puts exactly `text` on the system clipboard; returns once it is there.
  std::function<pelkora::Error(const std::string& text)> copyToClipboard;
  // Whether start at login is on: the start-at-login file is there and will
  // start this program.
  std::function<bool()> checkAutoStart;
  // Writes (true) or removes (false) the start-at-login file.
  std::function<pelkora::Error(bool enable)> setAutoStart;
  // Run at each launch before checkAutoStart: writes the start-at-login
  // file again when it starts another path than this program's (the app was
  // moved). May be empty.
  std::function<pelkora::Error()> followAutoStart;
  // After the file was written: whether the system will still not start it
  // until the user allows it (macOS 13 and later: switched off under Login
  // Items). Then openLoginItemSettings opens that pane.
  std::function<bool()> autoStartNeedsApproval;
  std::function<void()> openLoginItemSettings;
  // Why a login item made now would not start the program (macOS: an app
  // run translocated, or never approved by the user). Start at login is then
  // not turned on, and the user is told what to do first.
  std::function<AutoStartBlock()> autoStartBlock;
  // What the system lets the application do with the clipboard; allowed
  // when empty.
  std::function<ClipboardReads()> clipboardReads;
  // Where the system's setting for clipboard reads is changed (opened with
  // openURL); empty when the system has none.
  std::string clipboardSettingsURL;
  // Where the system's notification settings for this program are opened
  // (with openURL); empty when the system has no such place.
  std::string notificationSettingsURL;
  // Whether the clipboard notice was shown to this user on this machine,
  // and the mark that says so; left once its notification was posted.
  std::function<bool()> pasteboardNoticeShown;
  std::function<void()> markPasteboardNoticeShown;
  std::function<std::unique_ptr<notifier::Notifier>()> newNotifier;
  std::function<std::unique_ptr<clipboard::Clipboard>()> newClipboard;
  // Looks one address up on the web service. Bounded in time.
  std::function<pelkora::Result<ipquery::IPInfo>(std::string_view address)> lookup;
  // Set when the web base is served by a service that the application runs
  // itself: makes its supervisor, or nothing when the service is not
  // installed. Then lookups are sent and tool pages opened only while that
  // child holds the port (Ready); without it, whenever asked.
  std::function<std::unique_ptr<ServiceSupervisor>()> newService;
  // How long a notification button's page waits for that service to be
  // ready (a press that launched the application comes before it is).
  std::chrono::milliseconds serviceWait{10000};
  // Where the two diagnostic lines go.
  std::FILE* out = stdout;
  // Where other messages go ("pelkora: ...").
  std::FILE* err = stderr;
};

struct AppState;

// The latest detected address with the web tool paths of its family.
struct CurrentAddress {
  std::string ip;  // as found in the copied text; empty before the first detection
  bool ipv6 = false;
  std::string pingPath;
  std::string tcpingPath;
  std::string traceroutePath;
  // Counts detections, 1 for the first: tells a repeat of the same address
  // apart from the detection it repeats.
  std::uint64_t detection = 0;
};

class App {
 public:
  App(std::shared_ptr<tray::Tray> tray, Platform platform);
  // Ends the menu loop if it still runs and stops the clipboard watcher and
  // the bundled service.
  // Lookups still under way finish on their own and touch nothing of the
  // App but what they hold.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Has the login item follow a moved app (followAutoStart), reads the
  // start-at-login state, then runs the tray on the calling (main)
  // thread until the application terminates. `onReady` is the platform's
  // ready callback; it ends in onReadyCommon. True when the application ran
  // to its end (the tray called the exit callback); false when the tray could
  // not run at all, for example without a display. `afterExit`, when set,
  // runs at the end of the exit callback, after onExit, on the main thread.
  bool Run(std::function<void()> onReady, std::function<void()> afterExit = {});

  // The tray is ready: icon, tooltip, menu, the bundled service, notifier,
  // clipboard watcher and the menu loop, in this order.
  void onReadyCommon();
  // The tray's exit callback: stops the watcher and the bundled service
  // (again, after a quit).
  void onExit();
  // What the quit item does: stops the watcher and the bundled service and
  // terminates the tray, which ends in onExit. Also before the tray runs or
  // is ready (it then quits as soon as it can). Safe from any thread, any
  // number of times.
  void Quit();

  // The watcher's text handler: a copied text, trimmed; the application's
  // own copy coming back as the next report is ignored; otherwise
  // processIPAddress. Every report ends the own-copy mark.
  void handleClipboardText(const std::string& text);
  // Finds the address (IPv4 first, wherever it stands, then IPv6), records it
  // as the current address and reports it: at once when it is private, else
  // when its lookup answers. A text without an address changes nothing.
  void processIPAddress(std::string_view text);
  // The notifier's click handler: writes the report to `out` and opens the
  // tool page it names. While the application's own service is not ready,
  // the page waits for it up to serviceWait, on a thread of the App's, and
  // is dropped with a line on `err` if it does not come.
  void handleNotificationClick(const std::string& report);
  // The start-at-login checkbox was clicked: flips the file by the item's
  // check mark and reports the outcome. A file written while the system
  // keeps the item off (autoStartNeedsApproval) leaves the box unticked,
  // opens the system's Login Items settings and says so.
  void handleAutoStartToggle(tray::MenuItem& item);

  // Menu actions. Each does nothing before the first detection.
  // Opens the tool's page for the current address.
  void openToolPage(const ToolInfo& tool);
  void copyCurrentAddress();

  // Puts `text` on the clipboard, first marking it as our own so that the
  // watcher's report of it is ignored once. A failed copy unmarks it.
  pelkora::Error copyToClipboard(const std::string& text);

  CurrentAddress currentAddress() const;
  std::string lastCopiedText() const;
  bool autoStartEnabled() const;

 private:
  struct MenuItems {
    tray::MenuItem* clipboardSettings = nullptr;         // only when reads are refused
    tray::MenuItem* notificationsOff = nullptr;          // hidden until notifications are refused
    tray::MenuItem* clipboardAsk = nullptr;              // hidden until the system held a copy back twice
    std::array<tray::MenuItem*, kTools.size()> tools{};  // in kTools' order
    tray::MenuItem* autoStart = nullptr;
    tray::MenuItem* quit = nullptr;
  };

  void runMenuLoop(MenuItems items);
  std::shared_ptr<clipboard::Clipboard> appClipboard();

  // Shared with the watcher's handler and with every lookup under way.
  const std::shared_ptr<AppState> s_;

  std::mutex mu_;
  std::shared_ptr<clipboard::Clipboard> clipboard_;  // guarded by mu_; set once
  std::thread loop_;                                 // guarded by mu_; joined by ~App
  bool loopEnded_ = false;                           // guarded by mu_
  std::condition_variable loopCv_;
  // Offered by ~App to end a loop that still waits for clicks.
  tray::ClickStream stop_;
};

}  // namespace app
