// SPDX-License-Identifier: Apache-2.0
#include "service/http/location_text.h"

#include "service/http/html.h"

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

bool IsInsideHop(const std::optional<pelkora::Address16>& address, const std::optional<data::LocationView>& location) {
  constexpr pelkora::Address16 kIPv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (address && (pelkora::IsPrivate(*address) || *address == kIPv6Loopback)) return true;
  return location && (location->isp == "内网IP" || location->city == "内网IP");
}

std::string BackboneLabel(const tools::Backbone* backbone) {
  if (!backbone) return "";
  std::string s = "<span class=\"bb\" title=\"AS" + std::to_string(backbone->asn);
  if (!backbone->prefix.empty()) s += " " + HtmlEscape(backbone->prefix);
  s += "\">" + HtmlEscape(backbone->label) + "</span>";
  return s;
}

}  // namespace service::http
