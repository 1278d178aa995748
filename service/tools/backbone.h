// SPDX-License-Identifier: Apache-2.0
// The backbone networks engineers name in a route (China Telecom's 163 and
// CN2, China Unicom's 4837 and 9929, China Mobile's CMNET, CMI and CMIN2,
// CERNET, and the large carriers abroad), and the class of a whole route
// that the evidence of its hops allows. Pure: the caller locates the hops.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"

namespace service::tools {

struct Backbone {
  std::string_view key;     // stable name used by the route rules: "163", "cn2", "9929", ...
  std::string_view label;   // shown on the pages: "电信 CN2"
  std::uint32_t asn = 0;    // its AS number
  std::string_view prefix;  // a range only it uses ("59.43.0.0/16"); "" when the AS is the evidence
  // The carrier's network its AS is ("电信 AS4134"), where the AS holds far
  // more than the backbone; "" where the AS is the backbone's own.
  std::string_view network = "";
};

// The whole table (service/tools/backbones.inc), in its order.
std::span<const Backbone> Backbones();

// The backbone an address rides: a table prefix that holds it decides
// first (a 59.43 hop is CN2 whatever AS the data gives it), then the AS
// number the data gives the address (0: unknown), where that AS is the
// backbone's own. nullptr for neither.
const Backbone* FindBackbone(const pelkora::Address16& address, std::uint32_t asn);

// Where no backbone holds the address but its AS is a carrier's whole
// network that holds one (AS4134 for 163), that network's label, "电信
// AS4134"; "" otherwise.
std::string_view FindNetwork(const pelkora::Address16& address, std::uint32_t asn);

// Whether an AS is a mainland Chinese carrier's or research network's at
// home (China Telecom, China Unicom, China Mobile, CERNET); their
// international ASes (CMI, 10099, ...) are not.
bool IsMainlandCarrierAs(std::uint32_t asn);

// Whether a located hop is in mainland China: IsMainland, or, for an IPv6
// address that the data places in "中国" without a province (as the IPv6
// data places every Chinese network), an AS that IsMainlandCarrierAs.
bool IsMainlandHop(const pelkora::Address16& address, std::string_view country, std::string_view province,
                   std::uint32_t asn);

// One answering hop of a route, as the route rules see it.
struct RouteHop {
  int number = 0;       // the hop number
  std::string address;  // its (first) address
  const Backbone* backbone = nullptr;
  bool mainland = false;     // located in mainland China
  bool abroad = false;       // located elsewhere (Hong Kong, Macau and Taiwan included)
  std::optional<double> ms;  // its round trip (the average, for MTR)
};

struct RouteClass {
  // "CN2 GIA", "CN2 GT", "163", "9929", "4837", "CMIN2", "CMI"; "" when the
  // hops do not tell.
  std::string name;
  // Where the route leaves mainland China: the last hop there and the first
  // one abroad after it, and the round trip gained between them (when both
  // have one). Absent for a route that does not leave.
  struct Border {
    int lastInside = 0;
    int firstOutside = 0;
    std::optional<double> gainedMs;
  };
  std::optional<Border> border;
};

// The class of a route from its answering hops, in hop order (hops inside
// private networks and hops the data cannot place are left out by the
// caller, or passed with neither mainland nor abroad set):
// - CN2 GIA: it enters CN2 without passing 163's 202.97 first, and every
//   mainland hop from there to the border is CN2;
// - CN2 GT: it passes 163's backbone before CN2;
// - 163: 163 and no CN2;
// - 9929 / 4837: China Unicom's premium network, or else its 169 backbone;
// - CMIN2 / CMI: China Mobile's international networks.
// Only the hops up to the first one abroad count, so a carrier abroad does
// not change the class.
RouteClass ClassifyRoute(const std::vector<RouteHop>& hops);

// Whether a located place is mainland China: country "中国" and not one of
// Hong Kong, Macau or Taiwan (in the data's province field).
bool IsMainland(std::string_view country, std::string_view province);

}  // namespace service::tools
