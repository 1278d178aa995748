// SPDX-License-Identifier: Apache-2.0
// What the application's parts share while it runs: the platform, the tray,
// the current address, and the handles made when the tray is ready. Only the
// application's own sources include this.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/detection.h"
#include "app/held_opens.h"
#include "app/messages.h"
#include "app/tool_links.h"

namespace app {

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
    return
        [own = static_cast<bool>(p.newService), svc = std::move(svc)](std::string url) -> std::optional<std::string> {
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

  // Shows `notice` and tells `posted` whether the system took it (an error
  // when there is no notifier).
  void ShowThen(const messages::Notice& notice, std::function<void(pelkora::Error)> posted) const {
    if (std::shared_ptr<notifier::Notifier> n = Notifier()) {
      n->ShowThen(notice.title, notice.body, {}, {}, std::move(posted));
    } else if (posted) {
      posted(pelkora::Error::Make("no notifier"));
    }
  }
  void Show(const messages::Notice& notice, std::string_view buttons = {}, std::string_view userData = {}) const {
    if (std::shared_ptr<notifier::Notifier> n = Notifier()) (void)n->Show(notice.title, notice.body, buttons, userData);
  }

  Detection SetCurrent(std::string_view address, bool ipv6) {
    std::lock_guard<std::mutex> lock(recordMu);
    record.ip = std::string(address);
    record.ipv6 = ipv6;
    record.pingPath = ToolPath(pelkora::InfoOf(pelkora::Tool::Ping), ipv6);
    record.tcpingPath = ToolPath(pelkora::InfoOf(pelkora::Tool::Tcping), ipv6);
    record.traceroutePath = ToolPath(pelkora::InfoOf(pelkora::Tool::Traceroute), ipv6);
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

}  // namespace app
