// SPDX-License-Identifier: Apache-2.0
// The HTML shell every page shares: its head with the stylesheet, the
// escaping of every outside text, and the error pages.
#pragma once

#include <string>
#include <string_view>

namespace service::http {

// The pages' stylesheet (style.css, compiled in).
extern const std::string_view kPageStyle;

// HTML text with &, <, >, " and ' escaped; bytes that are not valid UTF-8
// become U+FFFD, and control characters other than tab and newline are
// dropped.
std::string HtmlEscape(std::string_view text);

// Escaped text in which each https:// address (up to the next space, less
// a closing full stop or bracket) is a link.
std::string LinkedText(std::string_view text);

// A page's start, up to and including <body>: Chinese, UTF-8, the
// stylesheet, and `title` (plain text; escaped here).
std::string PageStart(std::string_view title);

// A whole page for an error status (400, 403, 404, 405, 414, 421, 429, 431,
// 500, 503) with a short reason (plain text; it is escaped here), and a
// link to `instead`, a path of this service that serves the request, if any.
std::string ErrorPage(int status, std::string_view reason, std::string_view instead = {});

}  // namespace service::http
