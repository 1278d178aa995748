// SPDX-License-Identifier: Apache-2.0
// How a location and an address's kind read on the pages: the index's
// answer and a traceroute's hops say them the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/data/database.h"

namespace service::http {

// "AS4134 CHINANET", "AS4134", "CHINANET" or "" (asn 0 and no name).
std::string AsText(std::uint32_t asn, std::string_view name);

// Country, province and city, each once and space-separated; a part equal to
// the one before it is left out ("北京市 北京市" reads as one).
std::string PlaceText(std::string_view country, std::string_view province, std::string_view city);

// Whether the address text lies in the ranges the program calls private
// (the ones the app's 内网 title names).
bool IsPrivateText(const std::string& text);

// A hop inside: in those private ranges, IPv6 loopback (the counterpart of
// 127/8, which those ranges hold), or what the data itself calls 内网.
bool IsInsideHop(const std::string& text, const std::optional<data::LocationView>& location);

}  // namespace service::http
