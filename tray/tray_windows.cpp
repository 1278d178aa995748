// SPDX-License-Identifier: Apache-2.0
// The tray on Windows: an icon in the notification area (Shell_NotifyIconW,
// version 4) owned by a hidden top-level window, and its menu as a popup
// menu. Top-level, not message-only: only top-level windows hear the
// TaskbarCreated broadcast, after which the icon is added again.
#include "tray/tray_windows.h"

#include <shellapi.h>
#include <windowsx.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf16_windows.h"
#include "tray/menu_model.h"
#include "tray/tray.h"

namespace tray {
namespace {

constexpr UINT kSyncMessage = WM_APP + 2;
constexpr UINT kReadyMessage = WM_APP + 3;
constexpr UINT kOpenMenuMessage = WM_APP + 4;

// A menu title as a popup menu reads it: "&" marks an access key, so a
// literal one is doubled.
std::wstring MenuTitle(const std::string& title) {
  std::wstring out;
  for (wchar_t c : pelkora::Widen(title)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

std::mutex hookMu;
std::function<bool(HWND, UINT, WPARAM, LPARAM)> hook;  // guarded by hookMu
HWND trayWindow = nullptr;                             // guarded by hookMu

class WindowsTray final : public ModelTray {
 public:
  ~WindowsTray() override {
    if (ready_.joinable()) ready_.join();
    if (icon_ != nullptr) DestroyIcon(icon_);
  }

  void Run(std::function<void()> onReady, std::function<void()> onExit) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (state_ != State::kIdle) return;
    }
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Pelkora", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  wc.hInstance, this);
    if (window == nullptr) {
      std::fprintf(stderr, "pelkora: cannot make the tray's window (error %lu)\n", GetLastError());
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      window_ = window;
      state_ = State::kRunning;
    }
    {
      std::lock_guard<std::mutex> lock(hookMu);
      trayWindow = window;
    }
    AddIcon();
    Sync();
    onReady_ = std::move(onReady);
    onExit_ = std::move(onExit);
    PostMessageW(window, kReadyMessage, 0, 0);
    if (model_.QuitRequested()) PostMessageW(window, WM_CLOSE, 0, 0);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      state_ = State::kEnded;
      window_ = nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(hookMu);
      trayWindow = nullptr;
    }
    // Unless the session's end has called it already.
    if (onExit_) std::exchange(onExit_, nullptr)();
  }

  void Quit() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!model_.BeginQuit()) return;
    if (state_ == State::kRunning) PostMessageW(window_, WM_CLOSE, 0, 0);
    // Before Run, Run quits as soon as its window is there.
  }

 private:
  enum class State { kIdle, kRunning, kEnded };

  // Any thread: the icon and tooltip brought up to date before it returns.
  // The menu is made from the model each time it opens.
  void Show() override {
    for (;;) {
      HWND window;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (state_ != State::kRunning) return;
        window = window_;
      }
      DWORD_PTR result = 0;
      // Bounded, so that a loop that ends meanwhile is noticed.
      if (SendMessageTimeoutW(window, kSyncMessage, 0, 0, SMTO_NORMAL, 250, &result) != 0) return;
      if (GetLastError() != ERROR_TIMEOUT) return;  // the window is gone
    }
  }

  NOTIFYICONDATAW IconData() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    return data;
  }

  // The window's thread.
  void AddIcon() {
    NOTIFYICONDATAW data = IconData();
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ != nullptr ? NIF_ICON : 0);
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon_;
    wcsncpy(data.szTip, shownTooltip_.c_str(), std::size(data.szTip) - 1);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
      std::fprintf(stderr, "pelkora: the notification area took no icon\n");
      return;
    }
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }

  void Sync() {
    const MenuModel::Snapshot now = model_.Get();
    NOTIFYICONDATAW data = IconData();
    if (now.icon && now.icon != shownIcon_) {
      shownIcon_ = now.icon;
      // PNG bytes as an icon resource, as Windows has read them since Vista.
      HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(now.icon->data()), static_cast<DWORD>(now.icon->size()),
                                            TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
      if (icon != nullptr) {
        if (icon_ != nullptr) DestroyIcon(icon_);
        icon_ = icon;
        data.uFlags |= NIF_ICON;
        data.hIcon = icon_;
      } else {
        std::fprintf(stderr, "pelkora: the tray icon could not be read (error %lu)\n", GetLastError());
      }
    }
    const std::wstring tooltip = pelkora::Widen(now.tooltip);
    if (tooltip != shownTooltip_) {
      shownTooltip_ = tooltip;
      data.uFlags |= NIF_TIP | NIF_SHOWTIP;
      wcsncpy(data.szTip, shownTooltip_.c_str(), std::size(data.szTip) - 1);
    }
    if (data.uFlags != 0) Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  // The menu as the model holds it now, at `x`, `y`; the chosen entry is
  // reported to the model, which decides whether it counts.
  void PopUp(int x, int y) {
    const MenuModel::Snapshot now = model_.Get();
    HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < now.entries.size(); ++i) {
      const MenuModel::Entry& entry = now.entries[i];
      if (entry.kind == MenuModel::Kind::kSeparator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      UINT flags = MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED);
      if (entry.kind == MenuModel::Kind::kCheckbox && entry.checked) flags |= MF_CHECKED;
      AppendMenuW(menu, flags, i + 1, MenuTitle(entry.title).c_str());
    }
    // The menu closes when the user clicks elsewhere only if our window is
    // in front (a documented quirk of notification-area menus).
    SetForegroundWindow(window_);
    const UINT command = static_cast<UINT>(TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, x, y, window_, nullptr));
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (command != 0) model_.Click(command - 1);
  }

  void PopUpAtCursor() {
    POINT at{};
    GetCursorPos(&at);
    PopUp(at.x, at.y);
  }

  LRESULT Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    {
      std::function<bool(HWND, UINT, WPARAM, LPARAM)> current;
      {
        std::lock_guard<std::mutex> lock(hookMu);
        current = hook;
      }
      if (current && current(window, message, wparam, lparam)) return 0;
    }
    if (message == taskbarCreated_ && taskbarCreated_ != 0) {
      // Explorer started again: its notification area is empty.
      AddIcon();
      return 0;
    }
    switch (message) {
      case kIconMessage:
        // Version 4: the event in the low word of lparam, the anchor in wparam.
        switch (LOWORD(lparam)) {
          case WM_CONTEXTMENU:
          case NIN_SELECT:
          case NIN_KEYSELECT: PopUp(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)); break;
          default: break;
        }
        return 0;
      case kOpenMenuMessage: PopUpAtCursor(); return 0;
      case kSyncMessage: Sync(); return 0;
      case kReadyMessage:
        ready_ = std::thread([this] {
          if (onReady_) onReady_();
        });
        return 0;
      case WM_CLOSE: {
        NOTIFYICONDATAW data = IconData();
        Shell_NotifyIconW(NIM_DELETE, &data);
        DestroyWindow(window);
        return 0;
      }
      case WM_QUERYENDSESSION: return TRUE;
      case WM_ENDSESSION:
        // The session ends (logoff, shutdown): once this returns, the
        // process may be ended at any moment, so the application ends here,
        // as its quit item ends it.
        if (wparam == TRUE) {
          model_.BeginQuit();
          NOTIFYICONDATAW data = IconData();
          Shell_NotifyIconW(NIM_DELETE, &data);
          if (onExit_) std::exchange(onExit_, nullptr)();
          DestroyWindow(window);
        }
        return 0;
      case WM_DESTROY: PostQuitMessage(0); return 0;
      default: return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->Handle(window, message, wparam, lparam);
  }

  std::mutex mu_;
  State state_ = State::kIdle;  // guarded by mu_
  HWND window_ = nullptr;       // guarded by mu_ for other threads; set before the loop

  // The window's thread only.
  UINT taskbarCreated_ = 0;
  std::function<void()> onReady_;
  std::function<void()> onExit_;
  std::thread ready_;
  HICON icon_ = nullptr;
  std::shared_ptr<const std::vector<std::uint8_t>> shownIcon_;
  std::wstring shownTooltip_;
};

}  // namespace

void SetMessageHook(std::function<bool(HWND, UINT, WPARAM, LPARAM)> newHook) {
  std::lock_guard<std::mutex> lock(hookMu);
  hook = std::move(newHook);
}

void OpenMenu() {
  std::lock_guard<std::mutex> lock(hookMu);
  if (trayWindow != nullptr) PostMessageW(trayWindow, kOpenMenuMessage, 0, 0);
}

HWND Window() {
  std::lock_guard<std::mutex> lock(hookMu);
  return trayWindow;
}

std::unique_ptr<Tray> New() { return std::make_unique<WindowsTray>(); }

}  // namespace tray
