// SPDX-License-Identifier: Apache-2.0
// Notifications on Windows: a toast (WinRT) with the buttons, or, where
// toasts cannot be shown (Wine, a Windows without them), a balloon on the
// tray's icon, whose click opens the tray's menu with its tool items.
//
// A toast's buttons open pelkora: URIs (notifier/toast.h); the installer
// registers the scheme to pelkora.exe, which hands the URI to the running
// Pelkora's tray window (SendUri), where it becomes a click report.
//
// The WinRT interfaces are declared here as Microsoft documents them (the
// Windows.UI.Notifications and Windows.Data.Xml.Dom namespaces): mingw-w64
// ships no headers for them. Only the methods called are named; the slots
// before them keep the vtable's order.
#include "notifier/notifier_windows.h"
#include "common/utf16_windows.h"

#include <bcrypt.h>
#include <inspectable.h>
#include <roapi.h>
#include <shellapi.h>
#include <winstring.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notifier/active.h"
#include "notifier/notifier.h"
#include "notifier/rules.h"
#include "notifier/toast.h"
#include "tray/tray_windows.h"

namespace notifier {
namespace {

// COM interfaces are released, never deleted: they have no destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Windows.Data.Xml.Dom.IXmlDocumentIO
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
constexpr IID kIXmlDocumentIO = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
// Windows.Data.Xml.Dom.IXmlDocument (only passed on)
constexpr IID kIXmlDocument = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
// Windows.UI.Notifications.IToastNotification (only passed on)
struct IToastNotification : IInspectable {};
// Windows.UI.Notifications.IToastNotificationFactory
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* content, IToastNotification** out) = 0;
};
constexpr IID kIToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
// Windows.UI.Notifications.IToastNotifier
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};
// Windows.UI.Notifications.IToastNotificationManagerStatics
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId, IToastNotifier** out) = 0;
};
constexpr IID kIToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
#pragma GCC diagnostic pop

constexpr wchar_t kManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";
constexpr wchar_t kNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
// The AppUserModelID on the Start-menu shortcut the installer makes.
constexpr wchar_t kAppUserModelId[] = L"Marlowfen.Pelkora";

template <typename T>
struct ComRelease {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
template <typename T>
using Com = std::unique_ptr<T, ComRelease<T>>;

// An HSTRING that refers to `text` without a copy; `text` outlives it.
class StringRef {
 public:
  explicit StringRef(const std::wstring& text) {
    ok_ = SUCCEEDED(WindowsCreateStringReference(text.c_str(), static_cast<UINT32>(text.size()), &header_, &value_));
  }
  HSTRING get() const { return ok_ ? value_ : nullptr; }

 private:
  HSTRING_HEADER header_{};
  HSTRING value_ = nullptr;
  bool ok_ = false;
};

// A fresh random token, in hex, for this run's pelkora: URIs.
std::string NewToken() {
  std::array<unsigned char, 16> bytes{};
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return {};  // no token: no URI is ever taken for a click
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// The balloon's texts fit the fixed fields of NOTIFYICONDATAW; a cut never
// splits a surrogate pair.
template <std::size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text) {
  std::size_t n = std::min(text.size(), N - 1);
  if (n > 0 && n < text.size() && IS_HIGH_SURROGATE(text[n - 1])) --n;
  text.copy(field, n);
  field[n] = L'\0';
}

std::mutex tokenMu;
std::string token;  // guarded by tokenMu; set once

std::string Token() {
  std::lock_guard<std::mutex> lock(tokenMu);
  return token;
}

class WindowsNotifier final : public ReportingNotifier {
 public:
  ~WindowsNotifier() override { tray::SetMessageHook(nullptr); }

  pelkora::Error Init() override {
    MakeActive();
    {
      std::lock_guard<std::mutex> lock(tokenMu);
      if (token.empty()) token = NewToken();
    }
    tray::SetMessageHook([this](HWND, UINT message, WPARAM, LPARAM lparam) {
      if (message == WM_COPYDATA) return TakeUri(reinterpret_cast<const COPYDATASTRUCT*>(lparam));
      if (message == tray::kIconMessage && LOWORD(lparam) == NIN_BALLOONUSERCLICK) {
        // The balloon has no buttons: its click offers the menu's tools.
        tray::OpenMenu();
        return true;
      }
      return false;
    });
    RoInitialize(RO_INIT_MULTITHREADED);
    IToastNotificationManagerStatics* manager = nullptr;
    const HRESULT hr = RoGetActivationFactory(StringRef(std::wstring(kManagerClass)).get(),
                                              kIToastNotificationManagerStatics, reinterpret_cast<void**>(&manager));
    std::lock_guard<std::mutex> lock(mu_);
    if (SUCCEEDED(hr) && manager != nullptr) {
      manager_.reset(manager);
    } else {
      std::fprintf(stderr, "pelkora: toasts are not available here (0x%08lx); notifications show as balloons\n",
                   static_cast<unsigned long>(hr));
    }
    return {};
  }

  pelkora::Error Show(std::string_view title, std::string_view body, std::string_view buttons,
                      std::string_view userData) override {
    const std::vector<std::string> list = ButtonList(buttons);
    if (ShowToast(title, body, list, userData)) return {};
    return ShowBalloon(title, body);
  }

 private:
  bool TakeUri(const COPYDATASTRUCT* data) {
    if (data == nullptr || data->dwData != kUriCopyData) return false;
    // A URI is short; a bigger message is no URI of ours.
    if (data->lpData == nullptr || data->cbData > 16384) return true;
    const std::string uri(static_cast<const char*>(data->lpData), data->cbData);
    if (std::optional<std::string> report = ReportForUri(uri, Token())) {
      onNotificationButton(report->c_str());
    } else {
      std::fprintf(stderr, "pelkora: a pelkora: link that this Pelkora did not make was ignored\n");
    }
    return true;
  }

  bool ShowToast(std::string_view title, std::string_view body, const std::vector<std::string>& buttons,
                 std::string_view userData) {
    IToastNotificationManagerStatics* manager;
    {
      std::lock_guard<std::mutex> lock(mu_);
      manager = manager_.get();
    }
    if (manager == nullptr) return false;
    RoInitialize(RO_INIT_MULTITHREADED);  // this thread's apartment
    const std::wstring xml = pelkora::Widen(ToastXml(title, body, buttons, userData, Token()));
    IInspectable* raw = nullptr;
    if (FAILED(RoActivateInstance(StringRef(std::wstring(kXmlDocumentClass)).get(), &raw))) return false;
    Com<IInspectable> document(raw);
    IXmlDocumentIO* io = nullptr;
    if (FAILED(document->QueryInterface(kIXmlDocumentIO, reinterpret_cast<void**>(&io)))) return false;
    Com<IXmlDocumentIO> loader(io);
    if (FAILED(loader->LoadXml(StringRef(xml).get()))) return false;
    IInspectable* content = nullptr;
    if (FAILED(document->QueryInterface(kIXmlDocument, reinterpret_cast<void**>(&content)))) return false;
    Com<IInspectable> contentRef(content);
    IToastNotificationFactory* factory = nullptr;
    if (FAILED(RoGetActivationFactory(StringRef(std::wstring(kNotificationClass)).get(), kIToastNotificationFactory,
                                      reinterpret_cast<void**>(&factory)))) {
      return false;
    }
    Com<IToastNotificationFactory> factoryRef(factory);
    IToastNotification* notification = nullptr;
    if (FAILED(factory->CreateToastNotification(content, &notification))) return false;
    Com<IToastNotification> notificationRef(notification);
    IToastNotifier* notifier = nullptr;
    const std::wstring appId(kAppUserModelId);
    if (FAILED(manager->CreateToastNotifierWithId(StringRef(appId).get(), &notifier))) return false;
    Com<IToastNotifier> notifierRef(notifier);
    return SUCCEEDED(notifier->Show(notification));
  }

  pelkora::Error ShowBalloon(std::string_view title, std::string_view body) {
    HWND window = tray::Window();
    if (window == nullptr) return pelkora::Error::Make("notification: the tray is not running");
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = tray::kIconId;
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    CopyField(data.szInfoTitle, pelkora::Widen(PlatformText(title)));
    CopyField(data.szInfo, pelkora::Widen(PlatformText(body)));
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
      return pelkora::Error::Make("notification: the balloon was not shown");
    }
    return {};
  }

  std::mutex mu_;
  Com<IToastNotificationManagerStatics> manager_;  // guarded by mu_; set once
};

}  // namespace

bool SendUri(HWND window, std::string_view uri) {
  COPYDATASTRUCT data{};
  data.dwData = kUriCopyData;
  data.cbData = static_cast<DWORD>(uri.size());
  data.lpData = const_cast<char*>(uri.data());
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000,
                             &result) != 0;
}

std::string UriToken() { return Token(); }

std::unique_ptr<Notifier> newNotifier() { return std::make_unique<WindowsNotifier>(); }

void Cleanup() {}

}  // namespace notifier
