// SPDX-License-Identifier: Apache-2.0
// Who may use a personal service. It listens on loopback, where every web
// page the user opens can reach it: a page may send it requests (an <img>, a
// form, a fetch it cannot read), and after DNS rebinding read the answers
// under a name of its own. So a personal service answers only requests that
// name it by a loopback Host, and runs a tool only for a request that carries
// the key its owner handed it (or that came from a form of its own pages,
// which carry the key), and that a browser does not mark as sent by another
// site. A public service checks none of this: its target policy keeps the
// tool pages off private networks instead.
//
// No network code: the server asks these functions, and tests ask them
// directly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace service::http {

struct Guard {
  bool personal = false;
  std::uint16_t port = 0;  // the bound port
  bool tls = false;        // the scheme's default port is 443 rather than 80
  // At least kMinKeyLength characters of [A-Za-z0-9_-], so that it can
  // stand in a URL and a page unescaped.
  std::string key;
};

inline constexpr std::size_t kMinKeyLength = 22;  // 22 base64 characters: 132 bits
inline constexpr std::size_t kMaxKeyLength = 256;

// Whether `key` has the shape Guard::key needs.
bool ValidKey(std::string_view key);

// A fresh random key of 43 URL-safe characters (256 bits).
std::string NewKey();

// Whether a request with this Host header (nullopt: none, or more than one)
// may be answered. Always true for a public service; for a personal one
// "127.0.0.1:PORT", "[::1]:PORT" or "localhost:PORT" (any letter case),
// without ":PORT" only when PORT is the scheme's default.
bool HostAllowed(const Guard& guard, std::optional<std::string_view> host);

enum class ToolGate {
  Run,      // run the tool
  Confirm,  // run nothing; show the page that asks the user to confirm
};

// Whether a tool run may start. `target` is the request target (the key is
// its `key` query parameter), `fetchSite` the values of the request's
// Sec-Fetch-Site fields in order (none when it has none: a browser too old
// to send it). A personal service runs only with the right key, and only for
// a request that a browser marks `same-origin` or `none` (or does not mark):
// any other value, and any repeat, counts as another site's.
ToolGate CheckToolRun(const Guard& guard, std::string_view target, std::span<const std::string_view> fetchSite);

// Equality that takes as long for every `given` of the same length.
bool KeyMatches(std::string_view expected, std::string_view given);

// `path` with the value of every `key` query parameter replaced by
// "<key>": for the log, which never holds the key.
std::string WithoutKey(std::string_view path);

}  // namespace service::http
