// SPDX-License-Identifier: Apache-2.0
// What a request asks for, decided from its method and target alone, with no
// network code: the server acts on the answer, and tests check every hostile
// target against it directly.
//
// Nothing in a path is percent-decoded. An address must be the literal text
// the shared strict parser accepts, so "%3A", brackets, zones, spaces, "..",
// and anything starting with "-" are simply not addresses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "service/tools/tools.h"

namespace service::http {

// Longer targets are refused before they are looked at.
inline constexpr std::size_t kMaxTarget = 1024;
// The most addresses one /api/ips request may ask for.
inline constexpr std::size_t kMaxLookupList = 100;
// A GET /api/ips target's own bound: room for kMaxLookupList of the longest
// address texts (45 bytes, six of them ':') with every ':' and ','
// percent-encoded.
inline constexpr std::size_t kMaxListTarget =
    sizeof("/api/ips?list=") - 1 + kMaxLookupList * (pelkora::kMaxAddressText + 2 * 6) + (kMaxLookupList - 1) * 3;
// The most bytes a request body may hold: a POST /api/ips of kMaxLookupList
// of the longest address texts, one a line or as a JSON array, with room
// for spaces.
inline constexpr std::size_t kMaxListBody = 8 * 1024;

enum class RouteKind {
  Healthz,           // GET /healthz
  Index,             // GET /  (and /?q=ADDRESS or a host name from its search box)
  SeeOther,          // 303 to `location`: the search box held a list, which the batch answer takes
  Version,           // GET /api/version
  Lookup,            // GET /api/ip/<text>: always a JSON reply, even for non-addresses
  LookupList,        // GET /api/ips?list=A,B,C, or POST /api/ips with one address a line or a
                     // JSON array: up to kMaxLookupList lookups in one reply
  Tool,              // GET /ping/<address or host name> and the others
  BadRequest,        // 400: family mismatch, bad port, ...
  NotFound,          // 404
  MethodNotAllowed,  // 405
  UriTooLong,        // 414
};

struct Route {
  RouteKind kind = RouteKind::NotFound;
  bool head = false;  // HEAD: the same answer without a body (and no tool run)

  // Lookup: the parsed address, or nullopt when the text is not one (ret 1).
  std::optional<pelkora::Address16> address;

  // Tool: what to run; `tool.address` is the canonical text of `address`.
  tools::ToolRequest tool;
  // Tool: ?format=text asks for the run's plain-text result alone.
  bool plainText = false;
  // Tool: routers' names beside their addresses; ?dns=0 turns them off.
  bool names = true;

  // Tool and Index: the host name the target was given as, "" for an
  // address. `address` stays empty until the session has resolved it and
  // chosen one (then `tool.address` or `query` is that address's text; a
  // tool is never given the name).
  std::string hostName;
  // Index: the port the search box's text named ("host:port", a URL).
  std::optional<std::uint16_t> queryPort;
  // SeeOther: where to.
  std::string location;
  // Index: why `hostName` gave no address (the session sets it), "" else.
  std::string nameProblem;

  // Index: the search box's query, when it held an address (canonical text).
  std::string query;
  // Index: the search box's text as sent (decoded, surrounding space
  // trimmed, cut at 200 bytes), whether or not it is an address.
  std::string queryText;

  // LookupList: each item of the list, nullopt for one that is not an
  // address; never more than kMaxLookupList.
  std::vector<std::optional<pelkora::Address16>> list;

  // BadRequest / NotFound: a short Chinese reason for the page.
  std::string reason;
  // BadRequest: the page that answers this request instead, when there is
  // one: the other family's tool page, with the same query.
  std::string instead;

  // MethodNotAllowed: the path also takes POST (/api/ips).
  bool allowsPost = false;

  // The path with the address replaced by "<address>", for a log that does
  // not keep what was looked up. Non-printable bytes are escaped, and the
  // text is cut at 100 bytes.
  std::string logPath;
  // The path as it was, escaped and cut the same way.
  std::string fullLogPath;
};

// `body` is the request's body, read only for POST /api/ips (every other
// path takes GET and HEAD alone). A POST body holds one address a line
// (blank lines skipped, space around each trimmed) or, when it starts with
// '[', a JSON array of strings (an item that is not a string is not an
// address). A tool page's options are bounded by `bounds`, the service's
// policy's (service/tools/tool_options.h).
Route Resolve(std::string_view method, std::string_view target, std::string_view body = {},
              const tools::OptionBounds& bounds = tools::kPersonalBounds);

// The value of `key` in a query string ("a=1&b=2"), without decoding; the
// first one when it repeats; nullopt when absent.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key);

// Bytes shown safely in one log field: printable ASCII kept, everything else
// (and '\\' and '"') as \xNN; cut at `max` bytes of input.
std::string LogSafe(std::string_view text, std::size_t max = 100);

}  // namespace service::http
