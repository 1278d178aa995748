// SPDX-License-Identifier: Apache-2.0
// The lookup client, over WinHTTP.
//
// One session handle for the client; WinHTTP keeps and reuses its
// connections, and a session may be used by several threads at once.
// Redirects are followed by hand, so that the same rules hold as with
// libcurl: https only, except below a plain loopback base, where a redirect
// may only lead below that same base; nine in a row, the tenth fails.

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "common/build_config.h"
#include "common/utf16_windows.h"
#include "ipquery/ipquery.h"

namespace ipquery {
namespace {

constexpr int kMaxRedirects = 9;

// WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3, which mingw-w64's header lacks.
constexpr DWORD kTls13 = 0x00002000;

struct HandleCloser {
  void operator()(void* handle) const {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// WinHTTP's error numbers (12001 to 12192) with their text from winhttp.dll.
std::string Describe(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (n > 0 && text != nullptr) {
    std::wstring_view view(text, n);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    out += " (" + pelkora::Narrow(view) + ")";
  }
  if (text != nullptr) LocalFree(text);
  return out;
}

pelkora::Error Failed(const char* what) {
  return pelkora::Error::Make(std::string("lookup request failed: ") + what + ": " + Describe(GetLastError()));
}

}  // namespace

struct Client::Impl {
  ClientOptions options;
  const bool plainLoopback = PlainLoopbackListen(options.baseURL).has_value();
  const bool baseAllowed = plainLoopback || options.baseURL.starts_with("https://");
  Handle session;

  explicit Impl(ClientOptions opts) : options(std::move(opts)) {
    const std::wstring agent = pelkora::Widen("Pelkora/" + std::string(pelkora::kVersion));
    session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      // Before Windows 8.1 the automatic proxy is unknown: the default one.
      session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (session) {
      // TLS 1.2 and later only: older Windows (and Wine) offer 1.0 and 1.1
      // by default, which the service refuses. 1.3 where it is known.
      DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | kTls13;
      if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
      }
    }
  }

  // May `url` be asked for? The first URL and each redirect target.
  bool allowed(std::string_view url) const {
    if (plainLoopback) return url.starts_with(options.baseURL);
    return url.starts_with("https://");
  }

  // One request for `url`: its status, its Location if a redirect, its body.
  struct Reply {
    DWORD status = 0;
    std::string location;
    std::string body;
  };
  pelkora::Result<Reply> fetch(const std::string& url, std::chrono::milliseconds left) {
    const std::wstring wide = pelkora::Widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return Failed("bad URL");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;

    const int ms = static_cast<int>(std::max<long long>(1, left.count()));
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return Failed("cannot connect");
    Handle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return Failed("cannot make a request");
    WinHttpSetTimeouts(request.get(), ms, ms, ms, ms);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
      return Failed("no reply");
    }
    Reply reply;
    DWORD size = sizeof reply.status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &reply.status, &size, WINHTTP_NO_HEADER_INDEX);
    if (reply.status >= 300 && reply.status < 400) {
      DWORD bytes = 0;
      WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                          WINHTTP_NO_HEADER_INDEX);
      if (bytes > 0 && bytes < 16384) {
        std::wstring location(bytes / sizeof(wchar_t), L'\0');
        if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(),
                                &bytes, WINHTTP_NO_HEADER_INDEX)) {
          location.resize(bytes / sizeof(wchar_t));
          reply.location = pelkora::Narrow(location);
        }
      }
      if (!reply.location.empty()) return reply;
    }
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.get(), &available)) return Failed("reply cut short");
      if (available == 0) break;
      if (available > options.maxBodyBytes - reply.body.size()) {
        return pelkora::Error::Make("lookup reply unreadable: body larger than " +
                                    std::to_string(options.maxBodyBytes) + " bytes");
      }
      const std::size_t at = reply.body.size();
      reply.body.resize(at + available);
      DWORD read = 0;
      if (!WinHttpReadData(request.get(), reply.body.data() + at, available, &read)) return Failed("reply cut short");
      reply.body.resize(at + read);
    }
    return reply;
  }

  pelkora::Result<IPInfo> get(std::string_view address) {
    if (!session) return Failed("WinHTTP could not be set up");
    if (!baseAllowed) {
      return pelkora::Error::Make("lookup request failed: " + options.baseURL +
                                  " is neither https nor plain http on a loopback address");
    }
    if (!options.caFile.empty()) {
      // WinHTTP verifies against the system's certificate store only.
      return pelkora::Error::Make("lookup request failed: a CA file (" + options.caFile +
                                  ") cannot be used on Windows; add the certificate to the system's store");
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::string url = options.baseURL + "api/ip/" + std::string(address);
    for (int redirects = 0;; ++redirects) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return pelkora::Error::Make("lookup request failed: timed out");
      auto fetched = fetch(url, left);
      if (!fetched) return fetched.error();
      const Reply& reply = fetched.value();
      if (reply.location.empty()) return DecodeReply(reply.body);
      if (redirects == kMaxRedirects) {
        return pelkora::Error::Make("lookup request failed: more than " + std::to_string(kMaxRedirects) + " redirects");
      }
      std::string next = reply.location;
      if (next.starts_with("/")) {
        // A path on the same server: scheme and authority from the current URL.
        const auto authorityEnd = url.find('/', url.find("://") + 3);
        next = url.substr(0, authorityEnd) + next;
      }
      if (!allowed(next)) {
        return pelkora::Error::Make("lookup request failed: redirect to " + next + " leaves " +
                                    (plainLoopback ? options.baseURL : std::string("https")));
      }
      url = std::move(next);
    }
  }
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Client::~Client() = default;

pelkora::Result<IPInfo> Client::Get(std::string_view address) { return impl_->get(address); }

}  // namespace ipquery
