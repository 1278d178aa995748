// SPDX-License-Identifier: Apache-2.0
// Windows: the clipboard through user32, a format listener on a
// message-only window.
#include "clipboard/clipboard_windows.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "clipboard/privacy.h"
#include "common/utf16_windows.h"

namespace clipboard {
namespace {

constexpr auto kRetryDelay = std::chrono::milliseconds(30);
constexpr wchar_t kWindowClass[] = L"PelkoraClipboardListener";

// Strict, unlike pelkora::Widen: text that is not valid UTF-8 is refused.
std::wstring Widen(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::string LastError(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// The clipboard, opened for the calling thread until the end of the scope.
class OpenedClipboard {
 public:
  explicit OpenedClipboard(HWND owner) : open_(OpenClipboard(owner) != 0) {}
  ~OpenedClipboard() {
    if (open_) CloseClipboard();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  bool open() const { return open_; }

 private:
  bool open_;
};

// Whether the open clipboard carries a marker its owner set for tools like us.
bool Marked() {
  for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
    if (format < 0xC000) continue;  // registered formats only
    wchar_t name[128];
    const int n = GetClipboardFormatNameW(format, name, static_cast<int>(std::size(name)));
    if (n <= 0) continue;
    const std::string utf8 = pelkora::Narrow(std::wstring_view(name, static_cast<std::size_t>(n)));
    std::optional<std::uint32_t> dword;
    if (utf8.size() == sizeof(kWindowsHistoryFormat) - 1) {
      if (HANDLE data = GetClipboardData(format)) {
        if (GlobalSize(data) >= sizeof(std::uint32_t)) {
          if (const void* bytes = GlobalLock(data)) {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes, sizeof value);
            dword = value;
            GlobalUnlock(data);
          }
        }
      }
    }
    if (IsWindowsMonitorExclusion(utf8, dword)) return true;
  }
  return false;
}

// One read: the text, no text (nullopt inside), or a failure to open or read.
enum class Read { kText, kNoText, kFailed };
Read ReadOnce(std::string& text) {
  OpenedClipboard board(nullptr);
  if (!board.open()) return Read::kFailed;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return Read::kNoText;
  if (Marked()) return Read::kNoText;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return Read::kFailed;
  const auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
  if (chars == nullptr) return Read::kFailed;
  const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
  std::size_t length = 0;
  while (length < capacity && chars[length] != L'\0') ++length;
  text = pelkora::Narrow(std::wstring_view(chars, length));
  GlobalUnlock(data);
  return Read::kText;
}

char* ReadText() {
  std::string text;
  Read read = ReadOnce(text);
  if (read == Read::kFailed) {
    // A copy that has just been made is often not yet readable (error 1418).
    std::this_thread::sleep_for(kRetryDelay);
    read = ReadOnce(text);
  }
  if (read != Read::kText) return nullptr;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The window that receives WM_CLIPBOARDUPDATE, on a thread of its own; also
// the owner of what we put on the clipboard (a null owner cannot set data).
class Listener {
 public:
  Listener() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mu_);
    started_.wait(lock, [this] { return ready_; });
  }
  ~Listener() {
    HWND window = Window();
    if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  HWND Window() {
    std::lock_guard<std::mutex> lock(mu_);
    return window_;
  }
  ChangeListeners& Listeners() { return listeners_; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Listener*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_CLIPBOARDUPDATE:
        if (self != nullptr) self->listeners_.Notify();
        return 0;
      case WM_CLOSE:
        RemoveClipboardFormatListener(window);
        DestroyWindow(window);
        return 0;
      case WM_DESTROY: PostQuitMessage(0); return 0;
      default: return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  void Run() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);  // fails harmlessly when a previous listener registered it
    HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (window != nullptr) {
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      if (!AddClipboardFormatListener(window)) {
        DestroyWindow(window);
        window = nullptr;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      window_ = window;
      ready_ = true;
    }
    started_.notify_all();
    if (window == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    std::lock_guard<std::mutex> lock(mu_);
    window_ = nullptr;
  }

  std::mutex mu_;
  std::condition_variable started_;
  bool ready_ = false;     // guarded by mu_
  HWND window_ = nullptr;  // guarded by mu_
  ChangeListeners listeners_;
  std::thread thread_;
};

pelkora::Error SetText(HWND owner, const char* text) {
  const std::wstring wide = Widen(text);
  if (wide.empty() && text[0] != '\0') return pelkora::Error::Make("clipboard: the text is not valid UTF-8");
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (memory == nullptr) return pelkora::Error::Make(LastError("clipboard: no memory for the text"));
  void* bytes = GlobalLock(memory);
  std::memcpy(bytes, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  // Another program may hold the clipboard open for a moment.
  for (int attempt = 0;; ++attempt) {
    OpenedClipboard board(owner);
    if (board.open()) {
      if (!EmptyClipboard()) break;
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) break;
      return {};  // the clipboard owns the memory now
    }
    if (attempt == 4) break;
    std::this_thread::sleep_for(kRetryDelay);
  }
  std::string message = LastError("clipboard: cannot set the text");
  GlobalFree(memory);
  return pelkora::Error::Make(std::move(message));
}

std::shared_ptr<Listener> SharedListener() {
  static std::mutex mu;
  static std::weak_ptr<Listener> current;
  std::lock_guard<std::mutex> lock(mu);
  std::shared_ptr<Listener> listener = current.lock();
  if (!listener) {
    listener = std::make_shared<Listener>();
    current = listener;
  }
  return listener;
}

}  // namespace

Natives WindowsNatives() {
  std::shared_ptr<Listener> listener = SharedListener();
  Natives natives;
  natives.getChangeCount = [] { return static_cast<std::int64_t>(GetClipboardSequenceNumber()); };
  natives.getClipboardText = ReadText;
  natives.setClipboardText = [listener](const char* text) { return SetText(listener->Window(), text); };
  natives.watchChanges = [listener](std::function<void()> changed) -> ChangeWatch {
    if (listener->Window() == nullptr) return nullptr;
    // The watch keeps the listener (and its window) alive while it is held.
    ChangeWatch watch = listener->Listeners().Add(std::move(changed));
    return std::shared_ptr<void>(listener.get(), [listener, watch](void*) mutable {
      watch.reset();
      listener.reset();
    });
  };
  return natives;
}

pelkora::Error SetSystemText(const std::string& text) {
  if (pelkora::Error err = CheckSettableText(text)) return err;
  return SetText(SharedListener()->Window(), text.c_str());
}

std::unique_ptr<Clipboard> newClipboard() { return std::make_unique<Watcher>(WindowsNatives()); }

}  // namespace clipboard
