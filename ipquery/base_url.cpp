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

  const auto split = pelkora::SplitHostPort(authority);
  if (!split) return std::nullopt;
  if (split->bracketed) {
    constexpr pelkora::Address16 kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const auto address = pelkora::ParseIPv6(split->host);
    if (!address || *address != kLoopback) return std::nullopt;
  } else {
    const auto address = pelkora::ParseIPv4(split->host);
    if (!address || (*address)[0] != 127) return std::nullopt;
  }

  std::string port = "80";
  if (split->port) {
    const std::string_view digits = *split->port;
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (!pelkora::IsAsciiDigit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    port = std::to_string(value);
  }
  std::string listen;
  if (split->bracketed) listen.append("[");
  listen.append(split->host);
  if (split->bracketed) listen.append("]");
  return listen.append(":").append(port);
}

}  // namespace ipquery
