// The entry point on Linux.
#include "clipboard/clipboard_linux.h"
#include "main_common.h"
#include "pelkora_platform.h"

namespace {

void onReady(app::App& app) { app.onReadyCommon(); }

}  // namespace

int main() {
  // Before GTK starts: on Wayland the clipboard route decides GTK's backend.
  clipboard::PrepareDesktopSession();
  app::Main(onReady);
}
