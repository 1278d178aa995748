// SPDX-License-Identifier: Apache-2.0
// The request router under libFuzzer. The input is a method, a newline, a
// request target, and after a further newline the request's body. Besides
// crashes and sanitizer reports it stops on:
//   - a method other than GET and HEAD that is not refused (405), but for a
//     POST of a list; a refusal that does not say whether POST would do; a
//     route that runs or answers for a target longer than its limit;
//   - a tool route whose address could be read as an option or carries
//     anything but address characters (it goes on a tool's command line),
//     whose text does not read back as the same address, whose family is not
//     the page's, whose port is 0, whose options lie outside the bounds it
//     was resolved with (the public ones too), or whose options, written as
//     the page's form sends them, read back as others;
//   - a route whose address, written out and read again, changes;
//   - log paths with anything but printable ASCII, or that keep a looked-up
//     or targeted address the log must not hold;
//   - a list of more than the limit, a search text longer than 200 bytes, or
//     a refusal without its reason.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "address/address.h"
#include "service/http/routes.h"
#include "service/http/target_text.h"
#include "service/tools/mtr_run.h"

namespace {

using service::http::Route;
using service::http::RouteKind;

[[noreturn]] void fail(const char* what, std::string_view method, std::string_view target) {
  std::fprintf(stderr, "route fuzz: %s\n  method: %s\n  target: %s\n", what,
               service::http::LogSafe(method, 200).c_str(), service::http::LogSafe(target, 2000).c_str());
  std::abort();
}

bool printableAscii(std::string_view s) {
  for (const char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool addressChars(std::string_view s) {
  for (const char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The address as text must read back as the same address.
bool roundTrips(const pelkora::Address16& a) {
  const auto again = pelkora::ParseAddress(pelkora::AddressText(a));
  return again && *again == a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view method = nl == std::string_view::npos ? std::string_view("GET") : input.substr(0, nl);
  std::string_view target = nl == std::string_view::npos ? input : input.substr(nl + 1);
  std::string_view body;
  if (const std::size_t end = target.find('\n'); end != std::string_view::npos) {
    body = target.substr(end + 1);
    target = target.substr(0, end);
  }

  const Route r = service::http::Resolve(method, target, body);

  const bool listPath = target.substr(0, target.find('?')) == "/api/ips";
  const bool listPost = method == "POST" && listPath;
  if (listPost) {
    if (r.kind != RouteKind::LookupList && r.kind != RouteKind::BadRequest)
      fail("a posted list was not read", method, target);
  } else if (method != "GET" && method != "HEAD") {
    if (r.kind != RouteKind::MethodNotAllowed) fail("a method other than GET and HEAD was not refused", method, target);
    if (r.allowsPost != listPath) fail("a refusal that misstates whether POST would do", method, target);
  } else if (r.kind == RouteKind::MethodNotAllowed) {
    fail("GET or HEAD was refused", method, target);
  } else if (r.head != (method == "HEAD")) {
    fail("the route's HEAD flag is not the method's", method, target);
  }
  const std::size_t limit = listPath ? service::http::kMaxListTarget : service::http::kMaxTarget;
  if (!listPost && target.size() > limit && r.kind != RouteKind::MethodNotAllowed && r.kind != RouteKind::UriTooLong) {
    fail("a target over the limit was routed", method, target);
  }

  if (!printableAscii(r.logPath) || !printableAscii(r.fullLogPath)) fail("a log path is not printable", method, target);
  // Cut at 100 bytes, each shown in at most four characters, and "...".
  constexpr std::size_t kMaxLogPath = 100 * 4 + 3;
  if (r.logPath.size() > kMaxLogPath || r.fullLogPath.size() > kMaxLogPath)
    fail("a log path is not cut", method, target);

  if (r.address && !roundTrips(*r.address)) fail("the route's address does not read back", method, target);
  for (const auto& item : r.list) {
    if (item && !roundTrips(*item)) fail("a list item does not read back", method, target);
  }
  if (r.list.size() > service::http::kMaxLookupList) fail("a list over the limit", method, target);
  if (r.queryText.size() > 200) fail("the search text is not cut", method, target);

  switch (r.kind) {
    case RouteKind::Tool: {
      const std::string& a = r.tool.address;
      if (!r.hostName.empty()) {
        // A name: nothing runs until the session has chosen an address.
        if (r.address) fail("a host name's route has an address before it was resolved", method, target);
        if (a != r.hostName || service::http::ParseHostName(a) != a)
          fail("a host name is not one the rules take", method, target);
        if (!r.logPath.ends_with("/<address>")) fail("the log path keeps a targeted name", method, target);
        break;
      }
      if (a.empty() || a.front() == '-' || !addressChars(a))
        fail("a tool's address is not an address's text", method, target);
      const auto parsed = pelkora::ParseAddress(a);
      if (!parsed || !r.address || *parsed != *r.address) fail("a tool's address is not the route's", method, target);
      if (r.tool.ipv6 == pelkora::IsIPv4Mapped(*parsed)) fail("a tool runs for the other family", method, target);
      if (r.tool.options.port == 0) fail("a tool's port is 0", method, target);
      if (r.tool.options.rounds < 1 || r.tool.options.rounds > service::tools::kMtrMaxRounds)
        fail("rounds out of bounds", method, target);
      for (const auto* bounds : {&service::tools::kPersonalBounds, &service::tools::kPublicBounds}) {
        const Route b =
            bounds == &service::tools::kPersonalBounds ? r : service::http::Resolve(method, target, body, *bounds);
        if (b.kind != RouteKind::Tool) continue;
        const auto& o = b.tool.options;
        const auto in = [](int v, service::tools::Range range) { return v >= range.min && v <= range.max; };
        const bool mtr = b.tool.tool == service::tools::Tool::Mtr;
        if (!in(o.count, bounds->count) || !in(o.probes, bounds->probes) || !in(o.rounds, bounds->rounds) ||
            !in(o.size, b.tool.ipv6 ? bounds->sizeV6 : bounds->sizeV4) ||
            !in(static_cast<int>(o.interval.count()), mtr ? bounds->roundInterval : bounds->pingInterval))
          fail("an option outside its bounds", method, target);
        const auto again = service::tools::ParseToolOptions(b.tool.tool, b.tool.ipv6,
                                                            service::tools::OptionsQuery(b.tool.tool, o), *bounds);
        if (!again || !(again.value() == o)) fail("the options do not read back", method, target);
      }
      if (r.logPath.find(a) != std::string::npos) fail("the log path keeps a targeted address", method, target);
      break;
    }
    case RouteKind::Lookup:
      if (r.logPath != "/api/ip/<address>") fail("the log path of a lookup keeps its text", method, target);
      break;
    case RouteKind::LookupList:
      if (r.logPath != "/api/ips?list=<addresses>" && r.logPath != "/api/ips") {
        fail("the log path of a list keeps its text", method, target);
      }
      break;
    case RouteKind::Index:
      if (r.address && r.logPath != "/?q=<address>") fail("the log path of a search keeps its text", method, target);
      if (r.address && r.query != pelkora::AddressText(*r.address))
        fail("the search's address is not its query", method, target);
      break;
    case RouteKind::SeeOther:
      if (!r.location.starts_with("/api/ips?list=") || !printableAscii(r.location) ||
          r.location.find_first_of(" \"<>\\") != std::string::npos)
        fail("a list's batch answer is not a plain path", method, target);
      break;
    case RouteKind::BadRequest:
    case RouteKind::NotFound:
      if (r.reason.empty()) fail("a refusal without a reason", method, target);
      break;
    default: break;
  }
  return 0;
}
