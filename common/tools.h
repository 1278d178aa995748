// SPDX-License-Identifier: Apache-2.0
// The network tools both programs know: the service runs them behind its
// tool pages, the app links to those pages from its notification buttons.
// One table holds each tool's name, its button and its page path; every
// list of tools in either program is read from it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pelkora {

enum class Tool { Ping, Tcping, Traceroute };

struct ToolInfo {
  Tool tool;
  std::string_view name;    // in page titles and the run button: "Traceroute"
  std::string_view button;  // the notification's and the index's button: "Trace"
  // The page's first path segment for IPv4, "traceroute": the page is
  // /traceroute/ADDRESS; IPv6 addresses have their own page, at the path
  // with kIPv6PathSuffix, /traceroute_ipv6/ADDRESS.
  std::string_view path;
};

// The suffix of an IPv6 tool page's path segment.
inline constexpr std::string_view kIPv6PathSuffix = "_ipv6";

// In the order the buttons are shown.
inline constexpr std::array<ToolInfo, 3> kTools = {{
    {Tool::Ping, "Ping", "Ping", "ping"},
    {Tool::Tcping, "Tcping", "Tcping", "tcping"},
    {Tool::Traceroute, "Traceroute", "Trace", "traceroute"},
}};

// The table's entry for `tool`.
constexpr const ToolInfo& InfoOf(Tool tool) {
  for (const ToolInfo& t : kTools) {
    if (t.tool == tool) return t;
  }
  return kTools[0];  // not reached: every Tool is in the table
}

// The entry whose button reads `button` exactly; nullptr for none.
constexpr const ToolInfo* ToolByButton(std::string_view button) {
  for (const ToolInfo& t : kTools) {
    if (t.button == button) return &t;
  }
  return nullptr;
}

// The page's path segment for the address family: "ping" or "ping_ipv6".
inline std::string ToolPathSegment(Tool tool, bool ipv6) {
  std::string s(InfoOf(tool).path);
  if (ipv6) s += kIPv6PathSuffix;
  return s;
}

// Every tool appears once: a tool added to the enum needs its row.
constexpr bool EachToolOnce() {
  for (std::size_t i = 0; i < kTools.size(); ++i) {
    for (std::size_t j = i + 1; j < kTools.size(); ++j) {
      if (kTools[i].tool == kTools[j].tool || kTools[i].path == kTools[j].path ||
          kTools[i].button == kTools[j].button) {
        return false;
      }
    }
  }
  return true;
}
static_assert(EachToolOnce());

}  // namespace pelkora
