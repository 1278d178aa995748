// SPDX-License-Identifier: Apache-2.0
// A DNS server as the command line names it.
#include "service/dns/resolver.h"

namespace service::dns {

std::optional<Server> ParseServer(std::string_view text) {
  const auto split = pelkora::SplitHostPort(text);
  if (!split) return std::nullopt;
  const auto address = pelkora::ParseAddress(split->host);
  // IPv6 with a port needs its brackets ("::1" alone is taken whole); an
  // IPv4 server has none.
  if (!address) {
    const auto whole = split->bracketed ? std::nullopt : pelkora::ParseAddress(text);
    if (!whole || pelkora::IsIPv4Mapped(*whole)) return std::nullopt;
    return Server{*whole, 53};
  }
  if (split->bracketed == pelkora::IsIPv4Mapped(*address)) return std::nullopt;
  Server s{*address, 53};
  if (split->port) {
    const auto port = pelkora::ParsePort(*split->port);
    if (!port) return std::nullopt;
    s.port = *port;
  }
  return s;
}

}  // namespace service::dns
