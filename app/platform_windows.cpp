// SPDX-License-Identifier: Apache-2.0
// Windows: ShellExecuteW for pages, the clipboard through user32, start at
// login through the Run value (app/run_value.h), one Pelkora per session
// through a named mutex.
// windows.h first: the other system headers need it.
#include <windows.h>
//
#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>

#include "app/platform.h"
#include "app/run_value.h"
#include "clipboard/clipboard_windows.h"
#include "common/utf16_windows.h"

namespace app {
namespace {

// This program's own path, as the system loaded it.
std::string ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return pelkora::Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

// The Run value's data; nothing when there is none.
std::optional<std::string> ReadRunValue() {
  const std::wstring key = pelkora::Widen(kRunKey);
  const std::wstring name = pelkora::Widen(kRunValueName);
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, data.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(wcsnlen(data.c_str(), data.size()));
  return pelkora::Narrow(data);
}

pelkora::Error RegistryError(const char* what, LSTATUS status) {
  return pelkora::Error::Make(std::string("start at login: ") + what + " (error " + std::to_string(status) + ")");
}

}  // namespace

bool claimSingleInstance() {
  // "Local\" is this session's namespace. Kept open until the process ends.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\com.marlowfen.pelkora");
  if (mutex == nullptr) return true;  // nothing to lock with: the start goes on
  return GetLastError() != ERROR_ALREADY_EXISTS;
}

void openURL(const std::string& url) {
  // Only web pages: ShellExecute would run a program named by other text.
  if (!url.starts_with("http://") && !url.starts_with("https://")) return;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", pelkora::Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

pelkora::Error copyToClipboard(const std::string& text) { return clipboard::SetSystemText(text); }

// pelkora-service is not built for Windows yet.
// The service and its data sit beside pelkora.exe, in the build, the zip and
// the installed folder alike.
std::optional<ServicePaths> findBundledService() {
  const std::string exe = ProgramPath();
  const std::size_t slash = exe.find_last_of("\\/");
  if (slash == std::string::npos) return std::nullopt;
  return FindService(exe.substr(0, slash), {"data"});
}

std::string getLaunchAgentPath() {
  return "HKEY_CURRENT_USER\\" + std::string(kRunKey) + "\\" + std::string(kRunValueName);
}

bool checkAutoStart() { return RunValueOn(ReadRunValue(), ProgramPath()); }

pelkora::Error setAutoStart(bool enable) {
  const std::wstring key = pelkora::Widen(kRunKey);
  const std::wstring name = pelkora::Widen(kRunValueName);
  if (!enable) {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
    return RegistryError("cannot remove the Run value", status);
  }
  const std::string program = ProgramPath();
  pelkora::Result<std::string> command = RunValueCommand(program);
  if (!command) return command.error();
  const std::wstring data = pelkora::Widen(command.value());
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, data.c_str(),
                                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return RegistryError("cannot write the Run value", status);
  return {};
}

pelkora::Error followAutoStart() {
  if (!RunValueNeedsRewrite(ReadRunValue(), ProgramPath())) return {};
  return setAutoStart(true);
}

bool autoStartNeedsApproval() { return false; }

void openLoginItemSettings() {}

AutoStartBlock autoStartBlock() { return AutoStartBlock::kNone; }

ClipboardReads clipboardReads() { return ClipboardReads::kAllowed; }

std::string clipboardSettingsURL() { return std::string(); }

std::string notificationSettingsURL() { return std::string(); }

bool pasteboardNoticeShown() { return true; }

void markPasteboardNoticeShown() {}

}  // namespace app
