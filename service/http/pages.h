// SPDX-License-Identifier: Apache-2.0
// Reply bodies: the lookup and version JSON, and the HTML pages (in Chinese,
// every outside text escaped). No network code; the server sends what these
// return.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/data/database.h"
#include "service/http/routes.h"

namespace service::http {

// The lookup reply's ret codes.
enum class LookupRet : int {
  Ok = 0,          // data holds the location
  NotAnAddress = 1,  // the path's text is not an IP literal
  Unknown = 2,     // the data does not know the address
};

// {"ret":R,"msg":"...","data":{"country":..,"province":..,"city":..,"isp":..,
// "asn":N,"as_name":..}}. The data object is always there; its fields are
// empty (asn 0) unless ret is 0.
std::string LookupJson(LookupRet ret, const data::Location* location);

struct VersionInfo {
  std::string version;           // the project version
  std::uint32_t createdV4 = 0;   // the data files' creation times
  std::uint32_t createdV6 = 0;
  std::vector<data::Source> sources;
};

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ"; "" for 0.
std::string IsoTime(std::uint32_t unixSeconds);

// The source with the oldest date ("YYYY-MM-DD") and its age in whole days
// at `now`; nullopt when no source has a readable date.
struct SourceAge {
  std::string name;
  std::string date;
  std::int64_t days = 0;
};
std::optional<SourceAge> OldestSource(const std::vector<data::Source>& sources,
                                      std::chrono::system_clock::time_point now);

// {"version":..,"build_time":..,"data":{"ipv4":..,"ipv6":..},"sources":[...],
// "oldest_source":{"name":..,"date":..,"age_days":N}}, each source with its
// name, version, date, licence and attribution. build_time is the newer data
// file's creation time; oldest_source (null when no source has a date) is
// reckoned at `now`.
std::string VersionJson(const VersionInfo& info,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// HTML text with &, <, >, " and ' escaped; bytes that are not valid UTF-8
// become U+FFFD, and control characters other than tab are dropped.
std::string HtmlEscape(std::string_view text);

// A whole page for an error status (400, 403, 404, 405, 414, 429, 500, 503)
// with a short reason (already plain text; it is escaped here).
std::string ErrorPage(int status, std::string_view reason);

// The index page; `query` is the canonical address from the search box, or "".
// A non-empty `key` (URL-safe characters only) goes into its tool links.
std::string IndexPage(const VersionInfo& info, std::string_view query, std::string_view key = {});

// The page a tool request without the service's key gets instead of a run:
// the tool and address, and a button that submits a form back to the same
// tool page with `key` (URL-safe characters only), so that one click of the
// user runs it.
std::string ConfirmPage(const tools::ToolRequest& request, std::string_view key);

// A tool page is sent in parts: the head (with padding, so that browsers and
// proxies show the first lines at once), one escaped line per output line,
// and the foot saying how the run ended.
std::string ToolPageHead(const tools::ToolRequest& request);
std::string ToolPageLine(std::string_view line);

enum class RunEnd {
  Finished,     // the tool exited by itself
  TimedOut,     // the run bound passed; the tool was killed
  OutputCapped, // the output cap was reached; the tool was killed
  Stopping,     // the service is shutting down
  Failed,       // the tool could not be started
};
std::string ToolPageFoot(RunEnd end);

// The headers every response carries.
const std::vector<std::pair<std::string, std::string>>& SecurityHeaders();

// One request's log line (no newline): the peer is not logged, the method
// only if it is a plain token.
std::string LogLine(std::string_view method, std::string_view path, int status, std::uint64_t bytes,
                    std::chrono::microseconds duration);

}  // namespace service::http
