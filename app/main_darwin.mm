// SPDX-License-Identifier: Apache-2.0
// The entry point on macOS.
#import <Foundation/Foundation.h>

#include "app/app.h"
#include "app/platform.h"
#include "app/version.h"
#include "notifier/native_darwin.h"
#include "tray/tray_darwin.h"

namespace {

void onReady(app::App& app) {
  @autoreleasepool {
    app.onReadyCommon();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else starts, so it needs no display.
  if (app::VersionRequested(argc, argv)) return app::PrintVersion(stdout);
  // The answer that launched the application reaches only a delegate set
  // before launching finishes.
  tray::SetWillFinishLaunching(notifier::InstallNotificationDelegate);
  app::Main(onReady);
}
