// SPDX-License-Identifier: Apache-2.0
// Links to the web service's tool pages: the menu's tool items and the
// notification buttons both open them, for the current address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/tool_table.h"

namespace app {

// The tools, their buttons and page paths, in menu and button order: the
// table both programs read (common/tool_table.h).
using pelkora::kTools;
using pelkora::ToolInfo;

// The tool page's path for an address of this family ("traceroute_ipv6").
std::string ToolPath(const ToolInfo& tool, bool ipv6);

// The tool page for `address`: <webBaseURL><path>/<address>, the address as
// it was found (no escaping: the colons of IPv6 stay).
std::string ToolPage(const ToolInfo& tool, std::string_view address, bool ipv6);

// The notification's buttons text: the tools' buttons, "Ping, Tcping, Trace".
std::string NotificationButtons();

// A notification's user data: "ip-" or "ipv6-" and the address, so that its
// buttons open that family's tool pages.
std::string UserData(std::string_view address, bool ipv6);

// The tool page that a click report asks for ("ip-8.8.8.8|button:Tcping"
// gives <webBaseURL>tcping/8.8.8.8), or nothing for a click on the
// notification itself, a button of another title, or a report of any other
// form.
std::optional<std::string> ToolPageForClick(std::string_view report);

// A tool page of the application's own service as it is opened: with the
// key handed to the service (a query parameter), so that the page runs at
// once; without the key it only asks the user to confirm. A team's service
// needs none, and gets none (`key` empty).
std::string WithKey(std::string url, std::string_view key);

}  // namespace app
