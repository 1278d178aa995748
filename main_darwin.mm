// The entry point on macOS.
#import <Foundation/Foundation.h>

#include "main_common.h"
#include "pelkora_platform.h"

namespace {

void onReady(app::App& app) {
  @autoreleasepool {
    app.onReadyCommon();
  }
}

}  // namespace

int main() { app::Main(onReady); }
