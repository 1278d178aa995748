// SPDX-License-Identifier: Apache-2.0
// The lookup client, over libcurl.
//
// Connections are reused through a pool of easy handles: each handle keeps its
// own connection cache and is used by one thread at a time, because a
// connection cache cannot be shared by transfers running at once on different
// threads. Resolved names are shared between the handles. TLS sessions are
// not: with this libcurl and OpenSSL, a session resumed on one thread while
// another replaces it races inside OpenSSL (ThreadSanitizer shows it), and a
// handle's own connection already spares most handshakes.

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "common/build_config.h"
#include "ipquery/ipquery.h"

namespace ipquery {
namespace {

// Idle handles kept beyond this are closed with their connections: enough for
// bursts of lookups, few enough not to hold many sockets open.
constexpr std::size_t kMaxIdleHandles = 8;

// A redirect reply is followed this many times in a row; the next one fails.
constexpr long kMaxRedirects = 9;

// libcurl is set up once per process, before its first handle is made, and
// never torn down: lookups may still run on their own threads at exit.
bool globalInit() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code == CURLE_OK;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// One exchange's body, filled by the write callback.
struct Body {
  std::string bytes;
  std::size_t limit = 0;
  bool tooLarge = false;
};

extern "C" size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (n > body->limit - body->bytes.size()) {
    body->tooLarge = true;
    return 0;  // anything short of n aborts the transfer
  }
  body->bytes.append(data, n);
  return n;
}

// The share handle's locks: one mutex per kind of shared data.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

extern "C" void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->mutexes[static_cast<std::size_t>(data)].lock();
}

extern "C" void unlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->mutexes[static_cast<std::size_t>(data)].unlock();
}

// Restricts the schemes a transfer may use, for its first request and for
// every redirect: https only, or https and http. The string form of the
// option arrived in libcurl 7.85; the systems' own libraries are often older
// (macOS 11 has 7.64.1, 12 has 7.79.1), and answer CURLE_UNKNOWN_OPTION to it
// when our headers are newer than the library that runs. The bit masks work
// with every version, but newer headers mark them deprecated.
CURLcode setAllowedProtocols(CURL* h, bool allowHttp) {
#if LIBCURL_VERSION_NUM >= 0x075500 && !defined(PELKORA_CURL_PROTOCOL_BITMASKS)
  const char* schemes = allowHttp ? "https,http" : "https";
  CURLcode code = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  if (code != CURLE_UNKNOWN_OPTION) return code;
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  const long mask = CURLPROTO_HTTPS | (allowHttp ? CURLPROTO_HTTP : 0);
  CURLcode result = curl_easy_setopt(h, CURLOPT_PROTOCOLS, mask);
  if (result == CURLE_OK) result = curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, mask);
  return result;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    text += ": ";
    text += detail;
  }
  return text;
}

}  // namespace

struct Client::Impl {
  ClientOptions options;
  // Plain HTTP reaches a loopback base only; every other base is https.
  const bool plainLoopback = PlainLoopbackListen(options.baseURL).has_value();
  const bool baseAllowed = plainLoopback || options.baseURL.starts_with("https://");
  std::string userAgent = "Pelkora/" + std::string(pelkora::kVersion);
  bool ready = false;  // libcurl and the share handle are usable

  ShareLocks shareLocks;
  CURLSH* share = nullptr;

  std::mutex idleMutex;
  std::vector<EasyHandle> idle;  // guarded by idleMutex

  explicit Impl(ClientOptions opts) : options(std::move(opts)) {
    if (!globalInit()) return;
    share = curl_share_init();
    if (share == nullptr) return;
    bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_USERDATA, &shareLocks) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    ready = ok;
  }

  ~Impl() {
    idle.clear();  // every easy handle goes before the share handle they use
    if (share != nullptr) curl_share_cleanup(share);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // An idle handle, or a new one set up with the options every exchange shares.
  pelkora::Result<EasyHandle> acquire() {
    {
      std::lock_guard<std::mutex> lock(idleMutex);
      if (!idle.empty()) {
        EasyHandle handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    EasyHandle handle(curl_easy_init());
    if (!handle) return pelkora::Error::Make("lookup request failed: cannot make a transfer handle");
    CURL* h = handle.get();
    const auto timeoutMs = static_cast<long>(options.timeout.count());
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SHARE, share);
    if (code == CURLE_OK) code = setAllowedProtocols(h, /*allowHttp=*/plainLoopback);
    // Below a plain base, redirects are followed by hand (followWithinBase).
    set(CURLOPT_FOLLOWLOCATION, plainLoopback ? 0L : 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) {
      // Only this bundle: the system's roots are not trusted besides it.
      set(CURLOPT_CAINFO, options.caFile.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_TIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 1L);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
    set(CURLOPT_USERAGENT, userAgent.c_str());
    set(CURLOPT_WRITEFUNCTION, writeBody);
    if (code != CURLE_OK) return pelkora::Error::Make("lookup request failed: " + describe(code, nullptr));
    return handle;
  }

  void release(EasyHandle handle) {
    std::lock_guard<std::mutex> lock(idleMutex);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
  }

  // One exchange below a plain loopback base: a redirect is followed only to
  // an address below that same base, so that no reply from elsewhere is ever
  // read over plain HTTP. The time limit bounds the whole chain.
  CURLcode followWithinBase(CURL* h, Body& body, std::string& refused) {
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    for (long redirects = 0;; ++redirects) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return CURLE_OPERATION_TIMEDOUT;
      CURLcode code = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      if (code == CURLE_OK) code = curl_easy_perform(h);
      if (code != CURLE_OK) return code;
      char* next = nullptr;
      if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) return CURLE_OK;
      if (redirects == kMaxRedirects) return CURLE_TOO_MANY_REDIRECTS;
      if (!std::string_view(next).starts_with(options.baseURL)) {
        refused = "redirect to " + std::string(next) + " leaves " + options.baseURL;
        return CURLE_UNSUPPORTED_PROTOCOL;
      }
      body.bytes.clear();
      code = curl_easy_setopt(h, CURLOPT_URL, next);
      if (code != CURLE_OK) return code;
    }
  }

  pelkora::Result<IPInfo> get(std::string_view address) {
    if (!ready) return pelkora::Error::Make("lookup request failed: libcurl could not be set up");
    if (!baseAllowed) {
      return pelkora::Error::Make("lookup request failed: " + options.baseURL +
                                  " is neither https nor plain http on a loopback address");
    }
    auto acquired = acquire();
    if (!acquired) return acquired.error();
    EasyHandle handle = std::move(acquired).value();
    CURL* h = handle.get();

    // The address goes into the path as it is: the callers pass addresses
    // found by the address searches (digits, hex letters, dots and colons).
    const std::string url = options.baseURL + "api/ip/" + std::string(address);
    Body body;
    body.limit = options.maxBodyBytes;
    char detail[CURL_ERROR_SIZE] = "";
    CURLcode code = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    std::string refused;
    if (code == CURLE_OK) code = plainLoopback ? followWithinBase(h, body, refused) : curl_easy_perform(h);
    // The handle must not keep pointers into this frame once it is pooled.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    release(std::move(handle));

    if (body.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      return pelkora::Error::Make("lookup reply unreadable: body larger than " + std::to_string(options.maxBodyBytes) +
                                  " bytes");
    }
    if (!refused.empty()) return pelkora::Error::Make("lookup request failed: " + refused);
    if (code != CURLE_OK) return pelkora::Error::Make("lookup request failed: " + describe(code, detail));
    return DecodeReply(body.bytes);
  }
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Client::~Client() = default;

pelkora::Result<IPInfo> Client::Get(std::string_view address) { return impl_->get(address); }

}  // namespace ipquery
