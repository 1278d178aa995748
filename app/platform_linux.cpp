// SPDX-License-Identifier: Apache-2.0
// Linux: xdg-open, the toolkit's clipboard, and an XDG autostart entry.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/autostart.h"
#include "app/launch.h"
#include "app/platform.h"
#include "app/single_instance.h"
#include "clipboard/clipboard_linux.h"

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

bool claimSingleInstance() {
  GError* error = nullptr;
  // The shared connection, which the tray and the notifier use too: the
  // name stays ours while it is open, that is until the process ends.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return GoesOnAfterRequestName(std::nullopt);
  }
  const std::string name(kInstanceBusName);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), kRequestNameDoNotQueue),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  std::optional<std::uint32_t> code;
  if (reply != nullptr) {
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    code = value;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  return GoesOnAfterRequestName(code);  // `bus` is kept: it holds the name
}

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

pelkora::Error followAutoStart() { return pelkora::Error(); }

bool autoStartNeedsApproval() { return false; }

void openLoginItemSettings() {}

AutoStartBlock autoStartBlock() { return AutoStartBlock::kNone; }

ClipboardReads clipboardReads() { return ClipboardReads::kAllowed; }

std::string clipboardSettingsURL() { return std::string(); }

std::string notificationSettingsURL() { return std::string(); }

bool pasteboardNoticeShown() { return true; }

void markPasteboardNoticeShown() {}

}  // namespace app
