// SPDX-License-Identifier: Apache-2.0
// IP address services: finding addresses in copied text, telling private
// ranges apart, and asking the web service where an address is.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace ipquery {

// The prepared IPv4 pattern \b(?:\d{1,3}\.){3}\d{1,3}\b with ASCII classes,
// word boundaries where every non-ASCII character (and every byte of broken
// UTF-8) is a non-word character, and leftmost-first matching. Runs in time
// linear in the text. Safe to use from several threads at once.
class IPv4Matcher {
 public:
  // The text of the leftmost match, or empty text. The result views `text`.
  std::string_view FindString(std::string_view text) const;
};
extern const IPv4Matcher IPv4Pattern;

// The first maximal run of [0-9A-Fa-f:] in `text` that parses as an IPv6
// address (RFC 4291 text forms, no zone, brackets or prefix) and is not
// IPv4-mapped; empty text when there is none. The result views `text`.
std::string_view ExtractIPv6(std::string_view text);

// Whether `text` parses as an IPv4 address (or the IPv4-mapped IPv6 form of
// one) inside 10/8, 172.16/12, 192.168/16 or 127/8. Unparsable text: false.
// The ranges are pelkora::IsPrivateIPv4's (address/address.h).
bool IsPrivateIP(std::string_view text);

// Whether `text` parses as an IPv6 address, not IPv4-mapped, inside fc00::/7
// or fe80::/10. Unparsable text: false. (pelkora::IsPrivateIPv6.)
bool IsPrivateIPv6(std::string_view text);

// The decoded lookup reply. Fields the reply does not fill stay at zero/empty.
struct IPInfo {
  std::int64_t Ret = 0;
  struct {
    std::string Country;
    std::string Province;
    std::string City;
    std::string ISP;
  } Data;
};

// Decodes one reply body. Exposed for tests and fuzzing.
pelkora::Result<IPInfo> DecodeReply(std::string_view body);

// For an http:// base (ending in "/") whose host is a loopback literal, in
// 127.0.0.0/8 or [::1]: the address a service on this machine listens on to
// serve it, "127.0.0.1:47815" or "[::1]:47815" (port 80 when the base names
// none). Nothing for any other base, https ones included.
std::optional<std::string> PlainLoopbackListen(std::string_view baseURL);

struct ClientOptions {
  // An https URL ending in "/", or an http one when PlainLoopbackListen
  // accepts it. The lookup URL is base + "api/ip/" + address. Redirects are
  // followed over https only, except below a plain loopback base, where
  // they may only lead to another address below that same base.
  std::string baseURL;
  // PEM bundle to verify the server against; empty means the system's roots.
  std::string caFile;
  // The whole exchange is bounded by this; a time-out is a request failure.
  std::chrono::milliseconds timeout{15000};
  // A larger body is a read failure.
  std::size_t maxBodyBytes = 1 << 20;
};

// An HTTPS client for the lookup endpoint. Safe for concurrent Get calls;
// connections are kept and reused between lookups.
class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A record or an error, never both, never neither. The address is put into
  // the path unchanged. The HTTP status is not looked at: any body that
  // decodes is a record.
  pelkora::Result<IPInfo> Get(std::string_view address);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Get through the process-wide client for the build's web base, made on first use.
pelkora::Result<IPInfo> Get(std::string_view address);

}  // namespace ipquery
