// The entry point on Linux.
#include "main_common.h"
#include "pelkora_platform.h"

namespace {

void onReady(app::App& app) { app.onReadyCommon(); }

}  // namespace

int main() { app::Main(onReady); }
