// SPDX-License-Identifier: Apache-2.0
#include "service/http/location_text.h"

#include "service/http/html.h"

namespace service::http {

std::string AsText(std::uint32_t asn, std::string_view name) {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, wrongly) on
  // "AS" + std::to_string(asn).
  std::string s;
  if (asn != 0) s.append("AS").append(std::to_string(asn));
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

std::string_view InsidePlace(const std::optional<pelkora::Address16>& address,
                             const std::optional<data::LocationView>& location) {
  constexpr pelkora::Address16 kIPv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (address && tools::Classify(*address) == tools::TargetClass::CGNAT) return "运营商级 NAT";
  if (address && (pelkora::IsPrivate(*address) || *address == kIPv6Loopback)) return "内网";
  if (location && (location->isp == "内网IP" || location->city == "内网IP")) return "内网";
  return "";
}

std::string BackboneLabel(const tools::Backbone* backbone) {
  if (!backbone) return "";
  std::string s = "<span class=\"bb\" title=\"AS";
  s.append(std::to_string(backbone->asn));
  if (!backbone->prefix.empty()) s.append(" ").append(HtmlEscape(backbone->prefix));
  s.append("\">").append(HtmlEscape(backbone->label)).append("</span>");
  return s;
}

std::string NetworkLabel(std::string_view network) {
  if (network.empty()) return "";
  return "<span class=\"bb net\" title=\"由 AS 认定的运营商网络\">" + HtmlEscape(network) + "</span>";
}

}  // namespace service::http
