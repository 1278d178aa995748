// SPDX-License-Identifier: Apache-2.0
#include "service/http/guard.h"

#if PELKORA_SERVICE_TLS
#include <openssl/crypto.h>
#endif

#include <cstdlib>
#include <utility>

#include "address/address.h"
#include "common/random_key.h"
#include "service/http/routes.h"

namespace service::http {
namespace {

bool keyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool ValidKey(std::string_view key) {
  if (key.size() < kMinKeyLength || key.size() > kMaxKeyLength) return false;
  for (const char c : key) {
    if (!keyChar(c)) return false;
  }
  return true;
}

std::string NewKey() {
  auto key = pelkora::RandomKey();
  // Without randomness a key would be guessable: better not to start.
  if (!key) std::abort();
  return std::move(key).value();
}

bool HostAllowed(const Guard& guard, std::optional<std::string_view> host) {
  if (!guard.personal) return true;
  if (!host) return false;
  const auto split = pelkora::SplitHostPort(*host);
  if (!split) return false;
  const bool loopbackName = split->bracketed
                                ? split->host == "::1"
                                : split->host == "127.0.0.1" || equalsIgnoringCase(split->host, "localhost");
  if (!loopbackName) return false;
  if (!split->port) return guard.port == (guard.tls ? 443 : 80);
  return *split->port == std::to_string(guard.port);
}

bool KeyMatches(std::string_view expected, std::string_view given) {
  // The length is no secret: every key the service hands out has the same.
  if (expected.empty() || expected.size() != given.size()) return false;
#if PELKORA_SERVICE_TLS
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
#else
  // A build without OpenSSL: every byte is compared, wherever the first
  // difference is; the volatile keeps the compiler from stopping early.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff = static_cast<unsigned char>(diff |
                                      (static_cast<unsigned char>(expected[i]) ^ static_cast<unsigned char>(given[i])));
  }
  return diff == 0;
#endif
}

ToolGate CheckToolRun(const Guard& guard, std::string_view target, std::span<const std::string_view> fetchSite) {
  if (!guard.personal) return ToolGate::Run;
  // Browsers that say where a request comes from: another site's page never
  // runs a tool, even with the key. What a browser sends is one field of
  // one of four values; anything else is not a browser's own word.
  if (fetchSite.size() > 1) return ToolGate::Confirm;
  if (fetchSite.size() == 1 && fetchSite[0] != "same-origin" && fetchSite[0] != "none") return ToolGate::Confirm;
  const std::size_t qmark = target.find('?');
  if (qmark == std::string_view::npos) return ToolGate::Confirm;
  const auto given = QueryValue(target.substr(qmark + 1), "key");
  if (!given || !KeyMatches(guard.key, *given)) return ToolGate::Confirm;
  return ToolGate::Run;
}

std::string WithoutKey(std::string_view path) {
  const std::size_t qmark = path.find('?');
  if (qmark == std::string_view::npos) return std::string(path);
  std::string out(path.substr(0, qmark + 1));
  std::string_view query = path.substr(qmark + 1);
  bool firstPair = true;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!firstPair) out.push_back('&');
    firstPair = false;
    if (pair.starts_with("key=") || pair == "key") {
      out += "key=<key>";
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace service::http
