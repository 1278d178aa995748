// SPDX-License-Identifier: Apache-2.0
#include "app/platform.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "app/messages.h"
#include "app/signals.h"
#include "common/build_config.h"
#include "tray/tray.h"

namespace app {

Platform MakePlatform() {
  Platform p;
  p.openURL = openURL;
  p.copyToClipboard = copyToClipboard;
  p.checkAutoStart = checkAutoStart;
  p.setAutoStart = setAutoStart;
  p.followAutoStart = followAutoStart;
  p.autoStartNeedsApproval = autoStartNeedsApproval;
  p.openLoginItemSettings = openLoginItemSettings;
  p.autoStartBlock = autoStartBlock;
  p.clipboardReads = clipboardReads;
  p.clipboardSettingsURL = clipboardSettingsURL();
  p.notificationSettingsURL = notificationSettingsURL();
  p.pasteboardNoticeShown = pasteboardNoticeShown;
  p.markPasteboardNoticeShown = markPasteboardNoticeShown;
  p.newNotifier = [] { return notifier::New(); };
  p.newClipboard = [] { return clipboard::New(); };
  // The process-wide client: the build's web service, never destroyed, so a
  // lookup may still run while the process ends.
  p.lookup = [](std::string_view address) { return ipquery::Get(address); };
  // A base on this machine over plain HTTP is our own service's: we run it,
  // and trust the port only while our child holds it.
  if (std::optional<std::string> listen = ipquery::PlainLoopbackListen(pelkora::webBaseURL)) {
    p.newService = [listen = *listen]() -> std::unique_ptr<ServiceSupervisor> {
      std::optional<ServicePaths> paths = findBundledService();
      if (!paths) {
        messages::WriteLine(stderr, messages::ServiceNotInstalled());
        return nullptr;
      }
      ServiceOptions options;
      options.paths = std::move(*paths);
      options.listen = listen;
      return std::make_unique<ServiceSupervisor>(std::move(options));
    };
  }
  return p;
}

namespace {

[[noreturn]] void End(int status) {
  notifier::Cleanup();
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace

void Main(void (*onReady)(App& app)) {
#ifdef SIGPIPE
  // A tool that goes away while we write to it must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Before any thread starts: logout, kill and the terminal end the program
  // as its quit item does, with the service stopped and status 0.
  BlockTerminationSignals();

  // Before anything of ours shows or listens, and after the signals are
  // blocked (the session bus's connection has a thread): a second copy ends
  // here.
  if (!claimSingleInstance()) {
    messages::WriteLine(stderr, messages::AlreadyRunning());
    std::fflush(stdout);
    std::_Exit(0);
  }

  // Never destroyed: lookups still under way when the tray's run ends hold
  // the state they use, and must not meet destructors of statics either.
  auto* application = new App(std::shared_ptr<tray::Tray>(tray::New()), MakePlatform());
  WatchTerminationSignals([application](int) { application->Quit(); });
  // The process ends inside the exit callback, on every platform: on macOS
  // the framework would otherwise call exit() after it, running static
  // destructors under lookups and notification answers still in flight.
  application->Run([application, onReady] { onReady(*application); }, [] { End(0); });

  // Only a tray that could not run at all (no display) gets here: a failed
  // start, not a quit.
  End(1);
}

}  // namespace app
