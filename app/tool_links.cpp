// SPDX-License-Identifier: Apache-2.0
#include "app/tool_links.h"

#include "common/build_config.h"

namespace app {

std::string ToolPath(const ToolInfo& tool, bool ipv6) { return pelkora::ToolPathSegment(tool.tool, ipv6); }

std::string ToolPage(const ToolInfo& tool, std::string_view address, bool ipv6) {
  return std::string(pelkora::webBaseURL) + ToolPath(tool, ipv6) + "/" + std::string(address);
}

std::string NotificationButtons() {
  std::string buttons;
  for (const ToolInfo& tool : kTools) {
    if (!buttons.empty()) buttons += ", ";
    buttons += tool.button;
  }
  return buttons;
}

// ToolPageForClick strips these prefixes again, so the two must change together.
std::string UserData(std::string_view address, bool ipv6) { return (ipv6 ? "ipv6-" : "ip-") + std::string(address); }

// Splits the report at the separator, takes the family prefix off the left part and looks up the
// right part as a button title. "ipv6-2001:db8::1|button:Ping" yields the address "2001:db8::1",
// which is not validated here.
std::optional<std::string> ToolPageForClick(std::string_view report) {
  constexpr std::string_view kSeparator = "|button:";
  const std::size_t at = report.find(kSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  // With a second separator the split would be ambiguous, so the report is refused.
  if (report.find(kSeparator, at + kSeparator.size()) != std::string_view::npos) return std::nullopt;
  const std::string_view userData = report.substr(0, at);
  const std::string_view button = report.substr(at + kSeparator.size());

  std::string_view address;
  // "ipv6-" cannot match here, as its third character is 'v', so the order of the two tests is
  // free.
  if (userData.starts_with("ip-")) {
    address = userData.substr(3);
  } else if (userData.starts_with("ipv6-")) {
    address = userData.substr(5);
  } else {
    return std::nullopt;
  }
  const ToolInfo* tool = pelkora::ToolByButton(button);
  if (tool == nullptr) return std::nullopt;
  // The family goes by the whole user data, as the page paths always have.
  return ToolPage(*tool, address, userData.find("ipv6") != std::string_view::npos);
}

std::string WithKey(std::string url, std::string_view key) {
  if (key.empty()) return url;
  // Extends a query that is already there: "x" becomes "x?key=k", and "x?a=1" becomes
  // "x?a=1&key=k".
  url += url.find('?') == std::string::npos ? "?key=" : "&key=";
  url += key;
  return url;
}

}  // namespace app
