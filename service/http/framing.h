// SPDX-License-Identifier: Apache-2.0
// Whether a request's body can be framed the way every party on its path
// would frame it. A request whose length two parsers could read differently
// (a proxy in front by one rule, the service by another) lets a client hide
// a second request in the first one's body, so only one reading is taken:
// Transfer-Encoding, when present, must end in `chunked` and name only
// codings the service decodes; a Content-Length beside it is refused.
// Anything else is answered and the connection closed, without reading on.
//
// No network code: the server asks this about the header section it has
// read, before it reads the body.
#pragma once

#include <span>
#include <string_view>

namespace service::http {

enum class Framing {
  Ok,              // no body, a Content-Length body, or a chunked one
  BadRequest,      // 400: the length cannot be known; close after the reply
  NotImplemented,  // 501: a coding the service does not decode; close too
};

// `transferEncoding`: the values of the request's Transfer-Encoding fields
// in order (none when it has none); `hasContentLength`: whether it has a
// Content-Length field.
Framing CheckFraming(std::span<const std::string_view> transferEncoding, bool hasContentLength);

}  // namespace service::http
