// The entry point on Linux.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "main_common.h"
#include "notifier/notifier.h"
#include "platform.h"
#include "tray/tray.h"

namespace {

void onReady(app::App& app) { app.onReadyCommon(); }

}  // namespace

int main() {
  // A tool that goes away while we write to it must not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  // Lookups may still be under way when the tray returns; they hold what
  // they use, so the App is never destroyed under them.
  auto* application = new app::App(std::shared_ptr<tray::Tray>(tray::New()), app::MakePlatform());
  application->Run([application] { onReady(*application); });

  notifier::Cleanup();
  std::fflush(stdout);
  // End without running destructors of statics that a lookup still under
  // way may be using.
  std::_Exit(0);
}
