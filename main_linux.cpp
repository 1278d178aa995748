// The entry point on Linux.
#include "main_common.h"
#include "platform.h"

namespace {

void onReady(app::App& app) { app.onReadyCommon(); }

}  // namespace

int main() { app::Main(onReady); }
