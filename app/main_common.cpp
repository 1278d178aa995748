// SPDX-License-Identifier: Apache-2.0
#include "app/main_common.h"

#include <array>
#include <deque>
#include <vector>
#include <atomic>
#include <chrono>
#include <utility>

#include "common/build_config.h"
#include "common/text.h"
#include "icon/icon.h"

namespace app {

using pelkora::Error;

namespace {

constexpr std::string_view kButtons = "Ping, Tcping, Trace";

// One detection, as the report and the lookup need it.
struct Detection {
  std::string address;
  bool ipv6 = false;
  std::uint64_t number = 0;  // CurrentAddress::detection at the time
};

// Writes one whole line, even with other threads writing too.
void WriteLine(std::FILE* out, const std::string& line) {
  if (out == nullptr) return;
  flockfile(out);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  funlockfile(out);
}

// The address item's title after a successful lookup: the address and each
// location part that the service filled.
std::string PublicTitle(const Detection& d, const ipquery::IPInfo& info) {
  std::string title = d.address;
  for (const std::string* part :
       {&info.Data.Country, &info.Data.Province, &info.Data.City, &info.Data.ISP}) {
    if (!part->empty()) title += " " + *part;
  }
  return title;
}

std::string PublicBody(const Detection& d, const ipquery::IPInfo& info) {
  return "IP：" + d.address + "\n国家省份城市：" + info.Data.Country + " " + info.Data.Province +
         " " + info.Data.City + "\n运营商：" + info.Data.ISP;
}

// A notification's user data names the address and its family, so that its
// buttons open that family's tool pages.
std::string UserData(const Detection& d) { return (d.ipv6 ? "ipv6-" : "ip-") + d.address; }

// Tool pages asked for from a notification while the application's own
// service is not ready: the press that launched the application arrives
// before the service has come up. They wait, on one thread for all, until the
// service is ready, and is then opened; one that
// waited `patience` in vain is dropped with a line on `err`.
class HeldOpens {
 public:
  // `ready` gives the URL to open (with our service's key) once the service
  // is ready, and nothing before.
  using Ready = std::function<std::optional<std::string>(std::string url)>;
  HeldOpens(std::function<void(const std::string&)> open, Ready ready, std::chrono::milliseconds patience,
            std::FILE* err)
      : open_(std::move(open)), ready_(std::move(ready)), patience_(patience), err_(err) {}
  ~HeldOpens() { Stop(); }
  HeldOpens(const HeldOpens&) = delete;
  HeldOpens& operator=(const HeldOpens&) = delete;

  // Opens `url` once the service is ready; returns at once.
  void Add(std::string url) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    held_.push_back({std::move(url), std::chrono::steady_clock::now() + patience_});
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    cv_.notify_all();
  }

  // Drops what is held and ends the thread. Safe any number of times.
  void Stop() {
    std::thread worker;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      held_.clear();
      worker = std::move(worker_);
      cv_.notify_all();
    }
    if (worker.joinable()) worker.join();
  }

 private:
  struct Held {
    std::string url;
    std::chrono::steady_clock::time_point deadline;
  };

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !held_.empty(); });
      if (stopping_) return;
      // Readiness has no signal of its own: look again every few tens of ms.
      // The oldest decides for all: they wait for the same service.
      std::vector<std::string> due;
      std::vector<Held> expired;
      std::string first = held_.front().url;
      lock.unlock();
      std::optional<std::string> opened = ready_(first);
      lock.lock();
      const auto now = std::chrono::steady_clock::now();
      while (!held_.empty() && (opened || held_.front().deadline <= now)) {
        if (opened) {
          std::optional<std::string> page = ready_(held_.front().url);
          if (page) due.push_back(std::move(*page));
        } else {
          expired.push_back(std::move(held_.front()));
        }
        held_.pop_front();
      }
      lock.unlock();
      for (const std::string& url : due) open_(url);
      for (const Held& h : expired) {
        WriteLine(err_, "pelkora: pelkora-service was not ready within " + Patience() + "; " + h.url +
                            " was not opened\n");
      }
      lock.lock();
      cv_.wait_for(lock, std::chrono::milliseconds(25), [&] { return stopping_; });
    }
  }

  std::string Patience() const {
    if (patience_.count() % 1000 == 0) return std::to_string(patience_.count() / 1000) + " s";
    return std::to_string(patience_.count()) + " ms";
  }

  const std::function<void(const std::string&)> open_;
  const Ready ready_;
  const std::chrono::milliseconds patience_;
  std::FILE* const err_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Held> held_;  // guarded by mu_, oldest first
  bool stopping_ = false;  // guarded by mu_
  std::thread worker_;     // guarded by mu_; joined by Stop
};

}  // namespace

// The state that outlives any one call: shared by the App, the watcher's
// handler and every lookup still under way.
struct AppState {
  AppState(std::shared_ptr<tray::Tray> t, Platform p) : platform(std::move(p)), tray(std::move(t)) {}

  const Platform platform;
  const std::shared_ptr<tray::Tray> tray;

  mutable std::mutex recordMu;
  CurrentAddress record;  // guarded by recordMu; read and written whole

  mutable std::mutex copiedMu;
  std::string lastCopiedText;  // guarded by copiedMu

  std::atomic<bool> autoStartEnabled{false};

  mutable std::mutex handlesMu;
  std::shared_ptr<notifier::Notifier> appNotifier;  // guarded by handlesMu; set once
  tray::MenuItem* ipMenuItem = nullptr;             // guarded by handlesMu; set once
  std::shared_ptr<ServiceSupervisor> service;       // guarded by handlesMu; set once
  std::shared_ptr<HeldOpens> heldOpens;             // guarded by handlesMu; set once

  // Held from the check that a detection is still the current one until its
  // title is on the address item, so that an older detection's title never
  // lands after a newer one's.
  std::mutex titleMu;

  std::shared_ptr<notifier::Notifier> Notifier() const {
    std::lock_guard<std::mutex> lock(handlesMu);
    return appNotifier;
  }
  tray::MenuItem* IPMenuItem() const {
    std::lock_guard<std::mutex> lock(handlesMu);
    return ipMenuItem;
  }
  std::shared_ptr<ServiceSupervisor> Service() const {
    std::lock_guard<std::mutex> lock(handlesMu);
    return service;
  }
  // Whether the web base may be asked now: always, unless it is our own
  // service's, which must be up and holding the port.
  bool ServiceUp() const { return ServiceGate(platform, Service())(); }
  static std::function<bool()> ServiceGate(const Platform& p, std::shared_ptr<ServiceSupervisor> svc) {
    return [own = static_cast<bool>(p.newService), svc = std::move(svc)] { return !own || (svc && svc->Ready()); };
  }
  // A tool page's URL as it is opened, or nothing while our own service is
  // not up; our own service's carries its key.
  using ToolURL = std::function<std::optional<std::string>(std::string url)>;
  static ToolURL ToolURLs(const Platform& p, std::shared_ptr<ServiceSupervisor> svc) {
    return [own = static_cast<bool>(p.newService), svc = std::move(svc)](std::string url) -> std::optional<std::string> {
      if (!own) return url;
      if (!svc || !svc->Ready()) return std::nullopt;
      return WithKey(std::move(url), svc->Key());
    };
  }
  void StopService() const {
    std::shared_ptr<HeldOpens> held;
    {
      std::lock_guard<std::mutex> lock(handlesMu);
      held = heldOpens;
    }
    if (held) held->Stop();
    if (std::shared_ptr<ServiceSupervisor> svc = Service()) svc->Stop();
  }

  CurrentAddress Record() const {
    std::lock_guard<std::mutex> lock(recordMu);
    return record;
  }

  void Show(std::string_view title, std::string_view body, std::string_view buttons = {},
            std::string_view userData = {}) const {
    if (std::shared_ptr<notifier::Notifier> n = Notifier()) (void)n->Show(title, body, buttons, userData);
  }

  Detection SetCurrent(std::string_view address, bool ipv6) {
    std::lock_guard<std::mutex> lock(recordMu);
    record.ip = std::string(address);
    record.pingPath = ipv6 ? "ping_ipv6" : "ping";
    record.tcpingPath = ipv6 ? "tcping_ipv6" : "tcping";
    record.traceroutePath = ipv6 ? "traceroute_ipv6" : "traceroute";
    ++record.detection;
    return Detection{record.ip, ipv6, record.detection};
  }

  // Titles and enables the address item, unless a later detection has taken
  // this one's place.
  void RetitleIfCurrent(const Detection& d, const std::string& title) {
    std::lock_guard<std::mutex> order(titleMu);
    {
      std::lock_guard<std::mutex> lock(recordMu);
      if (record.detection != d.number) return;
    }
    if (tray::MenuItem* item = IPMenuItem()) {
      item->SetTitle(title);
      item->Enable();
    }
  }

  // Tool pages of our own service open only while it is up, with its key.
  void OpenToolPage(const std::string& url) const {
    if (!platform.openURL) return;
    if (std::optional<std::string> opened = ToolURLs(platform, Service())(url)) platform.openURL(*opened);
  }
};

namespace {
namespace flow {

// One lookup, on a thread of its own that holds the state it touches: the
// application may end while a lookup still waits for its reply.
void lookupTask(const std::shared_ptr<AppState>& s, const Detection& d) {
  pelkora::Result<ipquery::IPInfo> reply =
      !s->ServiceUp()     ? Error::Make("the web service is not running")
      : s->platform.lookup ? s->platform.lookup(d.address)
                           : Error::Make("no lookup service");
  if (!reply || reply.value().Ret != 0) {
    // The item keeps the bare address it was given at the detection.
    if (!reply) s->Show("查询失败", d.address + "\n网络错误");
    return;
  }
  const ipquery::IPInfo& info = reply.value();
  s->Show("检测到 IP", PublicBody(d, info), kButtons, UserData(d));
  s->RetitleIfCurrent(d, PublicTitle(d, info));
}

// Reports a private address at once; a public one when its lookup answers.
void queryAndNotify(const std::shared_ptr<AppState>& s, const Detection& d) {
  const bool isPrivate = d.ipv6 ? ipquery::IsPrivateIPv6(d.address) : ipquery::IsPrivateIP(d.address);
  if (isPrivate) {
    s->Show(d.ipv6 ? "检测到 IPv6" : "检测到 IP", d.address + "\n内网地址", kButtons, UserData(d));
    s->RetitleIfCurrent(d, "📍 " + d.address + " (内网)");
    return;
  }
  // The item shows at once the address that it copies and that the tool
  // items act on; the reply, if it is still the current detection's, adds
  // the location.
  s->RetitleIfCurrent(d, d.address);
  std::thread([s, d] { lookupTask(s, d); }).detach();
}

void processIPAddress(const std::shared_ptr<AppState>& s, std::string_view text) {
  std::string_view v4 = ipquery::IPv4Pattern.FindString(text);
  if (!v4.empty()) {
    queryAndNotify(s, s->SetCurrent(v4, false));
    return;
  }
  std::string_view v6 = ipquery::ExtractIPv6(text);
  if (!v6.empty()) queryAndNotify(s, s->SetCurrent(v6, true));
}

void handleClipboardText(const std::shared_ptr<AppState>& s, const std::string& text) {
  std::string_view trimmed = pelkora::TrimSpace(text);
  {
    // The mark covers only the next report. The watcher reports a text only
    // when it differs from the last one it saw, so our copy, if it changed
    // the clipboard at all, is that next report; any other text means that
    // it did not (the clipboard already held it) or that the user has copied
    // since. A mark kept past that would swallow the user's own later copy.
    std::lock_guard<std::mutex> lock(s->copiedMu);
    const bool ours = !s->lastCopiedText.empty() && trimmed == s->lastCopiedText;
    s->lastCopiedText.clear();
    if (ours) return;
  }
  if (trimmed.empty()) return;
  processIPAddress(s, trimmed);
}

// Holds no reference to the state: the notifier that calls it is the state's.
// `held` (none without a service of our own) takes a page that must wait for
// the service.
void handleNotificationClick(const std::function<void(const std::string&)>& openURL,
                             const AppState::ToolURL& toolURL, HeldOpens* held, std::FILE* out,
                             const std::string& report) {
  WriteLine(out, "通知按钮点击: " + report + "\n");
  std::optional<std::string> url = ToolPageForClick(report);
  if (!url || !openURL) return;
  if (std::optional<std::string> ready = toolURL(*url)) {
    openURL(*ready);
  } else if (held != nullptr) {
    held->Add(std::move(*url));
  }
}

}  // namespace flow
}  // namespace

std::optional<std::string> ToolPageForClick(std::string_view report) {
  constexpr std::string_view kSeparator = "|button:";
  const std::size_t at = report.find(kSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  if (report.find(kSeparator, at + kSeparator.size()) != std::string_view::npos) return std::nullopt;
  const std::string_view userData = report.substr(0, at);
  const std::string_view button = report.substr(at + kSeparator.size());

  std::string_view address;
  if (userData.starts_with("ip-")) {
    address = userData.substr(3);
  } else if (userData.starts_with("ipv6-")) {
    address = userData.substr(5);
  } else {
    return std::nullopt;
  }
  std::string path;
  if (button == "Ping") {
    path = "ping";
  } else if (button == "Trace") {
    path = "traceroute";
  } else if (button == "Tcping") {
    path = "tcping";
  } else {
    return std::nullopt;
  }
  if (userData.find("ipv6") != std::string_view::npos) path += "_ipv6";
  return std::string(pelkora::webBaseURL) + path + "/" + std::string(address);
}

std::string WithKey(std::string url, std::string_view key) {
  if (key.empty()) return url;
  url += url.find('?') == std::string::npos ? "?key=" : "&key=";
  url += key;
  return url;
}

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
  tray.SetTooltip("IP 信息工具");

  tray::MenuItem* ipItem = tray.AddItem("等待检测 IP...", "点击复制 IP");
  {
    std::lock_guard<std::mutex> lock(s_->handlesMu);
    s_->ipMenuItem = ipItem;
  }
  if (ipItem) ipItem->Disable();

  MenuItems items;
  tray.AddSeparator();
  items.ping = tray.AddItem("Ping", "Ping IP 地址");
  items.tcping = tray.AddItem("Tcping", "Tcping IP 地址");
  items.trace = tray.AddItem("Trace", "Traceroute IP 地址");
  tray.AddSeparator();
  items.autoStart = tray.AddCheckboxItem("开机启动", "设置开机自动启动", s_->autoStartEnabled);
  tray.AddSeparator();
  // The user has refused this program the clipboard: nothing is read, and
  // the menu says so and leads to the setting.
  const PasteboardAccess access =
      s_->platform.pasteboardAccess ? s_->platform.pasteboardAccess() : PasteboardAccess::kNoSetting;
  if (access == PasteboardAccess::kAlwaysDeny) {
    if (tray::MenuItem* denied = tray.AddItem("剪贴板读取已被系统拒绝", "在系统设置中允许 Pelkora 读取剪贴板")) {
      denied->Disable();
    }
    items.pasteboardSettings = tray.AddItem("打开“从其他 App 粘贴”设置…", "系统设置 › 隐私与安全性 › 从其他 App 粘贴");
    tray.AddSeparator();
  }
  items.quit = tray.AddItem("退出", "退出程序");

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
    if (Error err = notifier->Init()) {
      WriteLine(s_->platform.out, "Failed to initialize notifier: " + err.message() + "\n");
    }
    notifier->SetOnClick([openURL = s_->platform.openURL, toolURL = AppState::ToolURLs(s_->platform, service),
                          held, out = s_->platform.out](const std::string& report) {
      flow::handleNotificationClick(openURL, toolURL, held.get(), out, report);
    });
  }

  // The system may ask the user at every read: say so once, with the way to
  // allow it always.
  if ((access == PasteboardAccess::kDefault || access == PasteboardAccess::kAsk) &&
      s_->platform.firstPasteboardNotice && s_->platform.firstPasteboardNotice()) {
    s_->Show("剪贴板访问",
             "macOS 可能在每次复制后询问是否允许 Pelkora 读取剪贴板。要一直允许，请在 系统设置 › 隐私与安全性 › "
             "从其他 App 粘贴 中将 Pelkora 设为“允许”。");
  }

  std::shared_ptr<clipboard::Clipboard> watcher;
  if (s_->platform.newClipboard && access != PasteboardAccess::kAlwaysDeny) watcher = s_->platform.newClipboard();
  {
    std::lock_guard<std::mutex> lock(mu_);
    clipboard_ = watcher;
  }
  if (watcher) {
    watcher->OnTextChange([s = s_](const std::string& text) { flow::handleClipboardText(s, text); });
    (void)watcher->Start();  // watches on a thread of its own
  }

  std::lock_guard<std::mutex> lock(mu_);
  loop_ = std::thread([this, items] { runMenuLoop(items); });
}

void App::runMenuLoop(MenuItems items) {
  // An item the tray could not make, or that the menu does not have, never
  // clicks: it gets a stream of its own that nothing offers to.
  std::array<tray::ClickStream, 7> never;
  std::size_t unused = 0;
  auto clicks = [&never, &unused](tray::MenuItem* item) { return item ? &item->Clicks() : &never[unused++]; };
  const std::array<tray::ClickStream*, 8> streams = {
      clicks(s_->IPMenuItem()), clicks(items.ping), clicks(items.tcping), clicks(items.trace),
      clicks(items.autoStart),  clicks(items.quit), &stop_,               clicks(items.pasteboardSettings),
  };
  for (bool running = true; running;) {
    switch (tray::WaitAny(streams)) {
      case 0: copyCurrentAddress(); break;
      case 1: openPingPage(); break;
      case 2: openTcpingPage(); break;
      case 3: openTraceroutePage(); break;
      case 4: handleAutoStartToggle(*items.autoStart); break;
      case 5: Quit(); running = false; break;
      case 7:
        // The system's own settings: not a page of our service.
        if (s_->platform.openURL) s_->platform.openURL(std::string(kPasteboardSettingsURL));
        break;
      default: running = false; break;  // the App is going away
    }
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

void App::handleClipboardText(const std::string& text) { flow::handleClipboardText(s_, text); }

void App::processIPAddress(std::string_view text) { flow::processIPAddress(s_, text); }

void App::handleNotificationClick(const std::string& report) {
  std::shared_ptr<HeldOpens> held;
  {
    std::lock_guard<std::mutex> lock(s_->handlesMu);
    held = s_->heldOpens;
  }
  flow::handleNotificationClick(
      s_->platform.openURL,
      [s = s_](std::string url) { return AppState::ToolURLs(s->platform, s->Service())(std::move(url)); },
      held.get(), s_->platform.out, report);
}

void App::openPingPage() {
  CurrentAddress r = s_->Record();
  if (!r.ip.empty()) s_->OpenToolPage(std::string(pelkora::webBaseURL) + r.pingPath + "/" + r.ip);
}

void App::openTcpingPage() {
  CurrentAddress r = s_->Record();
  if (!r.ip.empty()) s_->OpenToolPage(std::string(pelkora::webBaseURL) + r.tcpingPath + "/" + r.ip);
}

void App::openTraceroutePage() {
  CurrentAddress r = s_->Record();
  if (!r.ip.empty()) s_->OpenToolPage(std::string(pelkora::webBaseURL) + r.traceroutePath + "/" + r.ip);
}

void App::copyCurrentAddress() {
  CurrentAddress r = s_->Record();
  if (r.ip.empty()) return;
  if (copyToClipboard(r.ip)) {
    s_->Show("错误", "复制失败");
  } else {
    s_->Show("已复制", "IP 地址已复制到剪贴板\n" + r.ip);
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
  if (enable && s_->platform.mustMoveBeforeAutoStart && s_->platform.mustMoveBeforeAutoStart()) {
    s_->Show("错误", "请先将 Pelkora 移到“应用程序”文件夹，再开启开机启动。");
    return;
  }
  Error err = s_->platform.setAutoStart ? s_->platform.setAutoStart(enable)
                                        : Error::Make("start at login is not available");
  if (err) {
    s_->Show("错误", enable ? "设置开机启动失败" : "关闭开机启动失败");
    return;
  }
  if (enable) {
    item.Check();
  } else {
    item.Uncheck();
  }
  s_->autoStartEnabled = enable;
  s_->Show("成功", enable ? "已设置开机启动" : "已关闭开机启动");
}

CurrentAddress App::currentAddress() const { return s_->Record(); }

std::string App::lastCopiedText() const {
  std::lock_guard<std::mutex> lock(s_->copiedMu);
  return s_->lastCopiedText;
}

bool App::autoStartEnabled() const { return s_->autoStartEnabled; }

}  // namespace app
