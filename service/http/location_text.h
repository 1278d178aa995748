// SPDX-License-Identifier: Apache-2.0
// How a location and an address's kind read on the pages: the index's
// answer and a traceroute's hops say them the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "address/address.h"
#include "service/data/database.h"
#include "service/tools/backbone.h"
#include "service/tools/target_policy.h"

namespace service::http {

// "AS4134 CHINANET", "AS4134", "CHINANET" or "" (asn 0 and no name).
std::string AsText(std::uint32_t asn, std::string_view name);

// Country, province and city, each once and space-separated; a part equal to
// the one before it is left out ("北京市 北京市" reads as one).
std::string PlaceText(std::string_view country, std::string_view province, std::string_view city);

// What an address inside a network of its own is called where a place
// would be, on the index and on the hops alike; "" for any other:
// - "运营商级 NAT" for 100.64/10, the space carriers share behind their
//   NATs (the target policy's class): it has no place of its own;
// - "内网" in the ranges both programs call private (address/address.h),
//   IPv6 loopback (the counterpart of 127/8, which those ranges hold), or
//   what the data itself calls 内网.
// `address` is nullopt for a hop's text that does not parse.
std::string_view InsidePlace(const std::optional<pelkora::Address16>& address,
                             const std::optional<data::LocationView>& location);

// A backbone network's label as the hop rows and the index answer show it,
// its AS and prefix on hover; "" for none.
std::string BackboneLabel(const tools::Backbone* backbone);

// The label of a carrier's network that an address's AS is, where no
// backbone's prefix holds it ("电信 AS4134"); "" for none.
std::string NetworkLabel(std::string_view network);

}  // namespace service::http
