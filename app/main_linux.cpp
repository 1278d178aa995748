// SPDX-License-Identifier: Apache-2.0
// The entry point on Linux.
#include "app/app.h"
#include "app/platform.h"
#include "app/version.h"
#include "clipboard/clipboard_linux.h"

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
