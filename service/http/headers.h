// SPDX-License-Identifier: Apache-2.0
// The status line and headers of every response, written as text: a reply's
// whole head goes out in one write with its body, and a tool page's before
// its first chunk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service::http {

// A response besides its body.
struct Reply {
  int status = 200;
  std::string_view contentType = "text/html; charset=utf-8";
  // At most one header more: Allow (405), Retry-After (429), or a
  // Cache-Control for a page that must not be kept. Empty name: none.
  std::string_view extraName;
  std::string_view extraValue;
  bool head = false;   // HEAD: the head without the body
  bool close = false;  // the connection ends after this reply, whatever the request asked
};

// The headers every response carries: the Content-Security-Policy and the
// others that keep pages from being framed, sniffed or followed by referrer.
const std::vector<std::pair<std::string, std::string>>& SecurityHeaders();

// Appends the status line and headers of `reply` for a body of
// `contentLength` bytes, ending with the blank line; "Connection: close"
// unless `keepAlive`. Over TLS (`tls`) it carries Strict-Transport-Security
// too: a browser that has met the service over HTTPS never tries it over
// plain HTTP again, where a network in between could answer for it.
void AppendResponseHead(std::string& out, const Reply& reply, std::size_t contentLength, bool keepAlive,
                        bool tls = false);

// Appends the head of a tool page, sent in chunks while the tool runs: 200,
// never stored (Cache-Control) or held back by a proxy (X-Accel-Buffering),
// and the connection closes after it; `tls` as above. The page is HTML, or with
// ?format=text its plain-text result.
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kPlainTextType = "text/plain; charset=utf-8";
void AppendStreamHead(std::string& out, std::string_view contentType = kHtmlType, bool tls = false);

}  // namespace service::http
