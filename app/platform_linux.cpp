// SPDX-License-Identifier: Apache-2.0
// Linux: xdg-open, the toolkit's clipboard, and an XDG autostart entry.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/autostart.h"
#include "clipboard/clipboard_linux.h"
#include "app/launch.h"
#include "app/platform.h"

namespace app {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Launcher& Opener() {
  static Launcher launcher;
  return launcher;
}

}  // namespace

void openURL(const std::string& url) { (void)Opener().Start({"xdg-open", url}); }

pelkora::Error copyToClipboard(const std::string& text) { return clipboard::SetSystemText(text); }

// /proc/self/exe names the program itself, links resolved: the service is
// found beside the real file, not beside a link to it.
std::optional<ServicePaths> findBundledService() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return FindService(exe.parent_path().string(), {"data", "../share/pelkora/data"});
}

std::string getLaunchAgentPath() { return AutostartEntryPath(Env("XDG_CONFIG_HOME"), Env("HOME")); }

bool checkAutoStart() { return AutoStartFileExists(getLaunchAgentPath()); }

pelkora::Error setAutoStart(bool enable) {
  AutoStartFile file;
  file.path = getLaunchAgentPath();
  file.executablePath = []() -> pelkora::Result<std::string> { return std::string("/proc/self/exe"); };
  file.render = [](std::string_view program) { return AutostartEntry(program); };
  return SetAutoStart(file, enable);
}

bool mustMoveBeforeAutoStart() { return false; }

ClipboardReads clipboardReads() { return ClipboardReads::kAllowed; }

std::string clipboardSettingsURL() { return std::string(); }

bool firstPasteboardNotice() { return false; }

}  // namespace app
