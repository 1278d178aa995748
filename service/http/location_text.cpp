// SPDX-License-Identifier: Apache-2.0
#include "service/http/location_text.h"

#include "ipquery/ipquery.h"

namespace service::http {

std::string AsText(std::uint32_t asn, std::string_view name) {
  std::string s = asn != 0 ? "AS" + std::to_string(asn) : std::string();
  if (!name.empty()) {
    if (!s.empty()) s += ' ';
    s += name;
  }
  return s;
}

std::string PlaceText(std::string_view country, std::string_view province, std::string_view city) {
  std::string s;
  std::string_view last;
  for (const std::string_view part : {country, province, city}) {
    if (part.empty() || part == last) continue;
    if (!s.empty()) s += ' ';
    s += part;
    last = part;
  }
  return s;
}

bool IsPrivateText(const std::string& text) { return ipquery::IsPrivateIP(text) || ipquery::IsPrivateIPv6(text); }

bool IsInsideHop(const std::string& text, const std::optional<data::LocationView>& location) {
  if (IsPrivateText(text) || text == "::1") return true;
  return location && (location->isp == "内网IP" || location->city == "内网IP");
}

}  // namespace service::http
