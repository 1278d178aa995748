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

enum class Tool { Ping, Tcping, Traceroute, Mtr };

struct ToolInfo {
  Tool tool;
  std::string_view name;    // in page titles and the run button: "Traceroute"
  std::string_view button;  // the notification's and the index's button: "Trace"
  // The page's first path segment for IPv4, "traceroute": the page is
  // /traceroute/ADDRESS; IPv6 addresses have their own page, at the path
  // with kIPv6PathSuffix, /traceroute_ipv6/ADDRESS.
  std::string_view path;
  // The application offers it: a menu item and a notification button (a
  // notification shows three at most). The others are the service's pages
  // only, linked from its own pages.
  bool app = true;
};

// The suffix of an IPv6 tool page's path segment.
inline constexpr std::string_view kIPv6PathSuffix = "_ipv6";

// Every tool, in the order the buttons are shown.
inline constexpr std::array<ToolInfo, 4> kAllTools = {{
    {Tool::Ping, "Ping", "Ping", "ping"},
    {Tool::Tcping, "Tcping", "Tcping", "tcping"},
    {Tool::Traceroute, "Traceroute", "Trace", "traceroute"},
    {Tool::Mtr, "MTR", "MTR", "mtr", false},
}};

namespace tools_internal {
constexpr std::size_t CountAppTools() {
  std::size_t n = 0;
  for (const ToolInfo& t : kAllTools) n += t.app ? 1 : 0;
  return n;
}
constexpr std::array<ToolInfo, CountAppTools()> AppTools() {
  std::array<ToolInfo, CountAppTools()> out{};
  std::size_t i = 0;
  for (const ToolInfo& t : kAllTools) {
    if (t.app) out[i++] = t;
  }
  return out;
}
}  // namespace tools_internal

// The application's tools (its menu items and notification buttons): the
// rows of kAllTools it offers, in their order.
inline constexpr std::array<ToolInfo, tools_internal::CountAppTools()> kTools = tools_internal::AppTools();

// The table's entry for `tool`.
constexpr const ToolInfo& InfoOf(Tool tool) {
  for (const ToolInfo& t : kAllTools) {
    if (t.tool == tool) return t;
  }
  return kAllTools[0];  // not reached: every Tool is in the table
}

// The application's entry whose button reads `button` exactly; nullptr for
// none.
constexpr const ToolInfo* ToolByButton(std::string_view button) {
  for (const ToolInfo& t : kAllTools) {
    if (t.app && t.button == button) return &t;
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
  for (std::size_t i = 0; i < kAllTools.size(); ++i) {
    for (std::size_t j = i + 1; j < kAllTools.size(); ++j) {
      if (kAllTools[i].tool == kAllTools[j].tool || kAllTools[i].path == kAllTools[j].path ||
          kAllTools[i].button == kAllTools[j].button) {
        return false;
      }
    }
  }
  return true;
}
static_assert(EachToolOnce());
static_assert(kTools.size() <= 3, "a notification shows three buttons at most");

}  // namespace pelkora
