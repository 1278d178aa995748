// SPDX-License-Identifier: Apache-2.0
// Which web bases may be reached over plain HTTP.

#include <optional>
#include <string>
#include <string_view>

#include "address/address.h"
#include "ipquery/ipquery.h"

namespace ipquery {

std::optional<std::string> PlainLoopbackListen(std::string_view baseURL) {
  constexpr std::string_view kScheme = "http://";
  if (!baseURL.starts_with(kScheme) || !baseURL.ends_with('/')) return std::nullopt;
  std::string_view authority = baseURL.substr(kScheme.size());
  authority = authority.substr(0, authority.find('/'));

  std::string_view host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
    const auto address = internal::parseIPv6(host.substr(1, host.size() - 2));
    constexpr internal::Address16 kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (!address || *address != kLoopback) return std::nullopt;
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    const auto address = internal::parseIPv4(host);
    if (!address || (*address)[0] != 127) return std::nullopt;
  }

  std::string port = "80";
  if (!rest.empty()) {
    if (rest.size() < 2 || rest.size() > 6 || rest[0] != ':') return std::nullopt;
    unsigned value = 0;
    for (char c : rest.substr(1)) {
      if (!internal::isAsciiDigit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    port = std::to_string(value);
  }
  return std::string(host) + ":" + port;
}

}  // namespace ipquery
