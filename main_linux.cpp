// The entry point on Linux.
#include "main_common.h"
#include "platform.h"
#include "version.h"

namespace {

void onReady(app::App& app) { app.onReadyCommon(); }

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else starts, so it needs no display.
  if (app::VersionRequested(argc, argv)) return app::PrintVersion(stdout);
  app::Main(onReady);
}
