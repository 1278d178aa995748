// SPDX-License-Identifier: Apache-2.0
// The entry point on Windows. Started with a pelkora: URI (a toast's button,
// through the scheme the installer registers), it hands the URI to the
// running Pelkora and ends.
// windows.h first: the other system headers need it.
#include <windows.h>
//
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/platform.h"
#include "app/version.h"
#include "common/utf16_windows.h"
#include "notifier/notifier_windows.h"
#include "notifier/toast.h"
#include "tray/tray_windows.h"

namespace {

void onReady(app::App& app) { app.onReadyCommon(); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(pelkora::Narrow(wargv[i]));
  LocalFree(wargv);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  if (app::VersionRequested(argc, argv.data())) return app::PrintVersion(stdout);
  if (argc == 2 && args[1].size() > notifier::kUriScheme.size() && _strnicmp(args[1].c_str(), "pelkora:", 8) == 0) {
    if (HWND running = FindWindowW(tray::kWindowClass, nullptr)) {
      return notifier::SendUri(running, args[1]) ? 0 : 1;
    }
    // No Pelkora runs: the toast was posted by an earlier one, whose token
    // this start does not know. It starts as usual.
    std::fprintf(stderr, "pelkora: no running Pelkora took %s\n", args[1].c_str());
  }
  app::Main(onReady);
}
