// SPDX-License-Identifier: Apache-2.0
// Detection and reporting: a copied text becomes the current address, and is
// reported by a notification and the address item's title, at once for a
// private address and when its lookup answers for a public one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace app {

struct AppState;

// One detection, as the report and the lookup need it.
struct Detection {
  std::string address;
  bool ipv6 = false;
  std::uint64_t number = 0;  // CurrentAddress::detection at the time
};

// The watcher's text handler: the text trimmed; the application's own copy
// coming back as the next report is ignored; otherwise ProcessIPAddress.
// Every report ends the own-copy mark.
void HandleClipboardText(const std::shared_ptr<AppState>& s, const std::string& text);

// Finds the address (IPv4 first, wherever it stands, then IPv6), records it
// as the current address and reports it. A text without an address changes
// nothing.
void ProcessIPAddress(const std::shared_ptr<AppState>& s, std::string_view text);

}  // namespace app
