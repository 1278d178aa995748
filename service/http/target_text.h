// SPDX-License-Identifier: Apache-2.0
// What a tool path or the search box names as a target: an address, a host
// name, and in the box also "host:port", "[IPv6]:port", a URL (its host
// and port) or a list of them. Pure text rules: the session resolves a
// name (service/dns/resolver.h) and the target policy judges the address
// it chose, never the name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "service/dns/resolver.h"

namespace service::http {

// A host name a tool may be pointed at, in lower case without a final dot:
// labels of 1 to 63 letters, digits and hyphens, not starting or ending
// with a hyphen, 253 bytes at most, the last label not all digits (so
// that "1.2.3.999" is a bad address, not a name). nullopt for anything
// else, IDN in Unicode included (its xn-- form is taken).
std::optional<std::string> ParseHostName(std::string_view text);

struct TargetText {
  enum class Kind { Address, Name, List, Invalid };
  Kind kind = Kind::Invalid;
  std::optional<pelkora::Address16> address;  // Address
  std::string name;                           // Name
  std::optional<std::uint16_t> port;          // Address or Name: the port it was given with
  // List: each item's host, the address's text or the name as
  // ParseHostName reads it.
  std::vector<std::string> items;
};

// The most items a list may hold; a longer one is read to one past this.
inline constexpr std::size_t kMaxListItems = 100;

// The search box's text, trimmed of surrounding space: an address, a name,
// "host:port", "[IPv6]:port" or "[IPv6]", a URL ("https://host:port/path"),
// or a list of them separated by space, commas, semicolons or line breaks
// (every item one of these, at least one an address: a few words are no
// list).
TargetText ParseTargetText(std::string_view text);

// What a host name's lookup gives a page: the address chosen (the first
// the server gave), or the status and a clear reason for a page that says
// why there is none. `answer` nullopt: no answer in time.
struct NameChoice {
  std::optional<pelkora::Address16> address;
  int status = 0;      // no address: 422 (no such name, or none of the family), 502 (no answer)
  std::string reason;  // no address: plain text, naming the name
};
NameChoice ChooseAddress(std::string_view name, bool ipv6, const std::optional<dns::ForwardAnswer>& answer);

}  // namespace service::http
