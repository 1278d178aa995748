// SPDX-License-Identifier: Apache-2.0
// Every text that the application shows the user: menu items, the tooltip,
// notifications, and the two lines it writes for each answer and failure.
// The texts are the product's own (Simplified Chinese); change them here and
// nowhere else.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "ipquery/ipquery.h"

namespace app::messages {

// What Pelkora is, in a word: the status item's tooltip, and the comment of
// its start-at-login entry on Linux.
inline constexpr std::string_view kTooltip = "IP 信息工具";

// Menu items: title and tooltip.
struct ItemText {
  std::string_view title;
  std::string_view tooltip;
};
inline constexpr ItemText kAddressItem = {"等待检测 IP...", "点击复制 IP"};
inline constexpr ItemText kAutoStartItem = {"开机启动", "设置开机自动启动"};
inline constexpr ItemText kClipboardRefusedItem = {"剪贴板读取已被系统拒绝", "在系统设置中允许 Pelkora 读取剪贴板"};
inline constexpr ItemText kClipboardSettingsItem = {"打开“从其他 App 粘贴”设置…",
                                                    "系统设置 › 隐私与安全性 › 从其他 App 粘贴"};
// Held in the menu, hidden, until it applies: the user refused Pelkora
// notifications (opens the system's notification settings), or the system
// held back a copy twice (opens the clipboard setting).
inline constexpr ItemText kNotificationsOffItem = {"通知已关闭…", "系统设置 › 通知 › Pelkora：打开“允许通知”"};
inline constexpr ItemText kClipboardAskItem = {"允许读取剪贴板…",
                                               "系统设置 › 隐私与安全性 › 从其他 App 粘贴：将 Pelkora 设为“允许”"};
inline constexpr ItemText kQuitItem = {"退出", "退出程序"};
// A tool item's tooltip: "Ping IP 地址" (its title is the tool's button).
std::string ToolTooltip(std::string_view toolName);

// A notification: title and body.
struct Notice {
  std::string title;
  std::string body;
};

// The address item's title for a public address whose lookup answered: the
// address and each location part that the service filled.
std::string PublicTitle(std::string_view address, const ipquery::IPInfo& info);
// The address item's title for a private address ("📍 10.0.0.7 (内网)").
std::string PrivateTitle(std::string_view address);

// The notification of a public address whose lookup answered.
Notice PublicAddress(std::string_view address, const ipquery::IPInfo& info);
// The notification of a private address, at once.
Notice PrivateAddress(std::string_view address, bool ipv6);
// The lookup of `address` failed (no answer, or one that could not be read).
Notice LookupFailed(std::string_view address);

// The address item was clicked.
Notice Copied(std::string_view address);
Notice CopyFailed();

// The start-at-login item was clicked.
// Start at login waits (app/autostart.h, AutoStartBlock): what to do first.
Notice AutoStartMustMoveFirst();  // run translocated: move it in Finder
Notice AutoStartMustOpenFirst();  // never approved: open it once in Finder
Notice AutoStartFailed(bool enable);
Notice AutoStartDone(bool enable);
// The agent is written, but the user has switched Pelkora off under Login
// Items; the system's settings were opened at that pane.
Notice AutoStartNeedsApproval();

// The system may ask the user at each clipboard read: said once per user.
Notice ClipboardMayAsk();

// Writes one whole line to `out` (nothing when it is null), even with other
// threads writing too.
void WriteLine(std::FILE* out, std::string_view line);

// The lines written to `out`.
std::string ClickLine(std::string_view report);        // "通知按钮点击: <report>\n"
std::string NotifierInitFailed(std::string_view why);  // "Failed to initialize notifier: ...\n"

// The line on stderr when pelkora-service or its data is not installed
// beside the program.
std::string ServiceNotInstalled();

// The line on stderr of a start that ends because Pelkora already runs.
std::string AlreadyRunning();

// The line written to `err` when the login item could not be written again
// for where the app is now.
std::string AutoStartNotFollowed(std::string_view why);

// The line written to `err` for a tool page dropped because the application's
// own service did not come up within `patience`.
std::string PageNotOpened(std::chrono::milliseconds patience, std::string_view url);

}  // namespace app::messages
