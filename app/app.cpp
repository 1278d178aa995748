// SPDX-License-Identifier: Apache-2.0
#include "app/app.h"

#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/detection.h"
#include "app/held_opens.h"
#include "app/messages.h"
#include "app/tool_links.h"
#include "icon/icon.h"

namespace app {

using pelkora::Error;

namespace {

// Holds no reference to the state: the notifier that calls it is the state's.
// `held` (none without a service of our own) takes a page that must wait for
// the service.
void OpenClickedPage(const std::function<void(const std::string&)>& openURL, const AppState::ToolURL& toolURL,
                     HeldOpens* held, std::FILE* out, const std::string& report) {
  messages::WriteLine(out, messages::ClickLine(report));
  std::optional<std::string> url = ToolPageForClick(report);
  if (!url || !openURL) return;
  if (std::optional<std::string> ready = toolURL(*url)) {
    openURL(*ready);
  } else if (held != nullptr) {
    held->Add(std::move(*url));
  }
}

}  // namespace

App::App(std::shared_ptr<tray::Tray> tray, Platform platform)
    : s_(std::make_shared<AppState>(std::move(tray), std::move(platform))) {}

App::~App() {
  std::unique_lock<std::mutex> lock(mu_);
  if (loop_.joinable()) {
    // The loop takes the offer only while it waits for clicks; an action in
    // progress finishes first.
    while (!loopEnded_) {
      lock.unlock();
      stop_.Offer();
      lock.lock();
      loopCv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return loopEnded_; });
    }
    std::thread loop = std::move(loop_);
    lock.unlock();
    loop.join();
    lock.lock();
  }
  std::shared_ptr<clipboard::Clipboard> watcher = std::move(clipboard_);
  lock.unlock();
  if (watcher) watcher->Stop();
  s_->StopService();
}

bool App::Run(std::function<void()> onReady, std::function<void()> afterExit) {
  // A login item made before the app was moved is made again for where it
  // is now; only then does the check mark say what the next login does.
  if (s_->platform.followAutoStart) {
    if (Error err = s_->platform.followAutoStart()) {
      messages::WriteLine(s_->platform.err, messages::AutoStartNotFollowed(err.message()));
    }
  }
  s_->autoStartEnabled = s_->platform.checkAutoStart && s_->platform.checkAutoStart();
  auto exited = std::make_shared<std::atomic<bool>>(false);
  s_->tray->Run(std::move(onReady), [this, exited, afterExit = std::move(afterExit)] {
    exited->store(true);
    onExit();
    if (afterExit) afterExit();
  });
  return exited->load();
}

void App::onReadyCommon() {
  tray::Tray& tray = *s_->tray;
  icon::SetTrayIcon(tray);
  tray.SetTooltip(std::string(messages::kTooltip));

  auto add = [&tray](const messages::ItemText& text) {
    return tray.AddItem(std::string(text.title), std::string(text.tooltip));
  };
  tray::MenuItem* ipItem = add(messages::kAddressItem);
  {
    std::lock_guard<std::mutex> lock(s_->handlesMu);
    s_->ipMenuItem = ipItem;
  }
  if (ipItem) ipItem->Disable();

  MenuItems items;
  tray.AddSeparator();
  for (std::size_t i = 0; i < kTools.size(); ++i) {
    items.tools[i] = tray.AddItem(std::string(kTools[i].button), messages::ToolTooltip(kTools[i].name));
  }
  tray.AddSeparator();
  items.autoStart = tray.AddCheckboxItem(std::string(messages::kAutoStartItem.title),
                                         std::string(messages::kAutoStartItem.tooltip), s_->autoStartEnabled);
  tray.AddSeparator();
  // The user has refused this program the clipboard: nothing is read, and
  // the menu says so and leads to the setting.
  const ClipboardReads reads = s_->platform.clipboardReads ? s_->platform.clipboardReads() : ClipboardReads::kAllowed;
  if (reads == ClipboardReads::kRefused) {
    if (tray::MenuItem* denied = add(messages::kClipboardRefusedItem)) denied->Disable();
    items.clipboardSettings = add(messages::kClipboardSettingsItem);
    tray.AddSeparator();
  }
  // Notices that may come to apply later: in their place, hidden until then.
  auto addHidden = [&](const messages::ItemText& text) {
    tray::MenuItem* item = add(text);
    if (item) item->SetHidden(true);
    return item;
  };
  if (!s_->platform.notificationSettingsURL.empty()) {
    items.notificationsOff = addHidden(messages::kNotificationsOffItem);
  }
  if (reads == ClipboardReads::kMayAsk && !s_->platform.clipboardSettingsURL.empty()) {
    items.clipboardAsk = addHidden(messages::kClipboardAskItem);
  }
  items.quit = add(messages::kQuitItem);

  // Before anything can ask for a lookup: the service gets the most time to
  // come up.
  std::shared_ptr<ServiceSupervisor> service;
  if (s_->platform.newService) service = s_->platform.newService();
  {
    std::lock_guard<std::mutex> lock(s_->handlesMu);
    s_->service = service;
  }
  if (service) service->Start();

  // Answers held since launch come as soon as the click handler is set:
  // their pages wait here for the service.
  std::shared_ptr<HeldOpens> held;
  if (service && s_->platform.openURL) {
    held = std::make_shared<HeldOpens>(s_->platform.openURL, AppState::ToolURLs(s_->platform, service),
                                       s_->platform.serviceWait, s_->platform.err);
  }
  {
    std::lock_guard<std::mutex> lock(s_->handlesMu);
    s_->heldOpens = held;
  }

  std::shared_ptr<notifier::Notifier> notifier;
  if (s_->platform.newNotifier) notifier = s_->platform.newNotifier();
  {
    std::lock_guard<std::mutex> lock(s_->handlesMu);
    s_->appNotifier = notifier;
  }
  if (notifier) {
    // Before Init, which asks: the answer may come at once.
    if (tray::MenuItem* off = items.notificationsOff) notifier->OnRefused([off] { off->SetHidden(false); });
    if (Error err = notifier->Init()) {
      messages::WriteLine(s_->platform.out, messages::NotifierInitFailed(err.message()));
    }
    notifier->SetOnClick([openURL = s_->platform.openURL, toolURL = AppState::ToolURLs(s_->platform, service), held,
                          out = s_->platform.out](const std::string& report) {
      OpenClickedPage(openURL, toolURL, held.get(), out, report);
    });
  }

  std::shared_ptr<clipboard::Clipboard> watcher;
  if (s_->platform.newClipboard && reads != ClipboardReads::kRefused) watcher = s_->platform.newClipboard();
  {
    std::lock_guard<std::mutex> lock(mu_);
    clipboard_ = watcher;
  }
  if (watcher) {
    watcher->OnTextChange([s = s_](const std::string& text) { HandleClipboardText(s, text); });
    watcher->OnReadRefused([s = s_, ask = items.clipboardAsk,
                            told = std::make_shared<std::atomic<bool>>(false)](clipboard::ReadRefusal refusal) {
      if (refusal == clipboard::ReadRefusal::kGivenUp) {
        // The system asks at each read and the user said no, or did not
        // answer: the menu says how to allow Pelkora for good.
        if (ask) ask->SetHidden(false);
        return;
      }
      // A read really came back with nothing while the system asked: say
      // once per user how to allow it always. The mark is left only once the
      // notice was posted (it is lost while notifications are not allowed).
      const Platform& p = s->platform;
      if (told->exchange(true) || !p.pasteboardNoticeShown || p.pasteboardNoticeShown()) return;
      s->ShowThen(messages::ClipboardMayAsk(), [mark = p.markPasteboardNoticeShown](const Error& err) {
        if (!err && mark) mark();
      });
    });
    (void)watcher->Start();  // watches on a thread of its own
  }

  std::lock_guard<std::mutex> lock(mu_);
  loop_ = std::thread([this, items] { runMenuLoop(items); });
}

void App::runMenuLoop(MenuItems items) {
  // What each stream's click does; false ends the loop. An item the tray
  // could not make, or that the menu does not have, never clicks: it is
  // left out.
  struct Action {
    tray::ClickStream* stream;
    std::function<bool()> run;
  };
  std::vector<Action> actions;
  auto on = [&actions](tray::MenuItem* item, std::function<bool()> run) {
    if (item != nullptr) actions.push_back({&item->Clicks(), std::move(run)});
  };
  on(s_->IPMenuItem(), [this] {
    copyCurrentAddress();
    return true;
  });
  for (std::size_t i = 0; i < kTools.size(); ++i) {
    on(items.tools[i], [this, i] {
      openToolPage(kTools[i]);
      return true;
    });
  }
  on(items.autoStart, [this, item = items.autoStart] {
    handleAutoStartToggle(*item);
    return true;
  });
  on(items.quit, [this] {
    Quit();
    return false;
  });
  // The system's own settings: not pages of our service.
  const auto openSetting = [this](const std::string& url) {
    return [this, url] {
      if (s_->platform.openURL && !url.empty()) s_->platform.openURL(url);
      return true;
    };
  };
  on(items.clipboardSettings, openSetting(s_->platform.clipboardSettingsURL));
  on(items.clipboardAsk, openSetting(s_->platform.clipboardSettingsURL));
  on(items.notificationsOff, openSetting(s_->platform.notificationSettingsURL));
  actions.push_back({&stop_, [] { return false; }});  // the App is going away

  std::vector<tray::ClickStream*> streams;
  for (const Action& a : actions) streams.push_back(a.stream);
  while (actions[tray::WaitAny(streams)].run()) {
  }
  std::lock_guard<std::mutex> lock(mu_);
  loopEnded_ = true;
  loopCv_.notify_all();
}

std::shared_ptr<clipboard::Clipboard> App::appClipboard() {
  std::lock_guard<std::mutex> lock(mu_);
  return clipboard_;
}

void App::Quit() {
  if (std::shared_ptr<clipboard::Clipboard> watcher = appClipboard()) watcher->Stop();
  s_->StopService();
  s_->tray->Quit();
}

void App::onExit() {
  if (std::shared_ptr<clipboard::Clipboard> watcher = appClipboard()) watcher->Stop();
  s_->StopService();
}

void App::handleClipboardText(const std::string& text) { HandleClipboardText(s_, text); }

void App::processIPAddress(std::string_view text) { ProcessIPAddress(s_, text); }

void App::handleNotificationClick(const std::string& report) {
  std::shared_ptr<HeldOpens> held;
  {
    std::lock_guard<std::mutex> lock(s_->handlesMu);
    held = s_->heldOpens;
  }
  OpenClickedPage(
      s_->platform.openURL,
      [s = s_](std::string url) { return AppState::ToolURLs(s->platform, s->Service())(std::move(url)); }, held.get(),
      s_->platform.out, report);
}

void App::openToolPage(const ToolInfo& tool) {
  CurrentAddress r = s_->Record();
  if (!r.ip.empty()) s_->OpenToolPage(ToolPage(tool, r.ip, r.ipv6));
}

void App::copyCurrentAddress() {
  CurrentAddress r = s_->Record();
  if (r.ip.empty()) return;
  if (copyToClipboard(r.ip)) {
    s_->Show(messages::CopyFailed());
  } else {
    s_->Show(messages::Copied(r.ip));
  }
}

Error App::copyToClipboard(const std::string& text) {
  // Through the watcher, where there is one: it neither reads nor reports
  // our own copy where it can (a read could make the system ask the user);
  // otherwise the copy that comes back is recognised once.
  const std::shared_ptr<clipboard::Clipboard> watcher = appClipboard();
  if (!watcher || !watcher->HidesOwnCopies()) {
    std::lock_guard<std::mutex> lock(s_->copiedMu);
    s_->lastCopiedText = text;
  }
  const auto copy = [&] {
    return s_->platform.copyToClipboard ? s_->platform.copyToClipboard(text) : Error::Make("no clipboard");
  };
  Error err = watcher ? watcher->CopyThrough(text, copy) : copy();
  if (err) {
    // Nothing changed on the clipboard, so nothing will come back to ignore;
    // left armed, it would swallow the user's own next copy of this text.
    std::lock_guard<std::mutex> lock(s_->copiedMu);
    if (s_->lastCopiedText == text) s_->lastCopiedText.clear();
  }
  return err;
}

void App::handleAutoStartToggle(tray::MenuItem& item) {
  const bool enable = !item.Checked();
  // A login item made from where the program runs now would find nothing
  // at the next login.
  const AutoStartBlock block = s_->platform.autoStartBlock ? s_->platform.autoStartBlock() : AutoStartBlock::kNone;
  if (enable && block != AutoStartBlock::kNone) {
    s_->Show(block == AutoStartBlock::kTranslocates ? messages::AutoStartMustMoveFirst()
                                                    : messages::AutoStartMustOpenFirst());
    return;
  }
  Error err =
      s_->platform.setAutoStart ? s_->platform.setAutoStart(enable) : Error::Make("start at login is not available");
  if (err) {
    s_->Show(messages::AutoStartFailed(enable));
    return;
  }
  // The file is written, but the user has switched Pelkora off under Login
  // Items: it would not start. Lead there rather than tick a box that does
  // nothing.
  if (enable && s_->platform.autoStartNeedsApproval && s_->platform.autoStartNeedsApproval()) {
    if (s_->platform.openLoginItemSettings) s_->platform.openLoginItemSettings();
    item.Uncheck();
    s_->autoStartEnabled = false;
    s_->Show(messages::AutoStartNeedsApproval());
    return;
  }
  if (enable) {
    item.Check();
  } else {
    item.Uncheck();
  }
  s_->autoStartEnabled = enable;
  s_->Show(messages::AutoStartDone(enable));
}

CurrentAddress App::currentAddress() const { return s_->Record(); }

std::string App::lastCopiedText() const {
  std::lock_guard<std::mutex> lock(s_->copiedMu);
  return s_->lastCopiedText;
}

bool App::autoStartEnabled() const { return s_->autoStartEnabled; }

}  // namespace app
