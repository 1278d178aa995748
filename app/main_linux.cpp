// The entry point on Linux.
#include "clipboard/clipboard_linux.h"
#include "main_common.h"
#include "pelkora_platform.h"
#include "pelkora_version.h"

namespace {

void onReady(app::App& app) { app.onReadyCommon(); }

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else starts, so it needs no display.
  if (app::VersionRequested(argc, argv)) return app::PrintVersion(stdout);
  // Before GTK starts: on Wayland the clipboard route decides GTK's backend.
  clipboard::PrepareDesktopSession();
  app::Main(onReady);
}
