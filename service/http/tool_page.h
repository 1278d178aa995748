// SPDX-License-Identifier: Apache-2.0
// Reply bodies: the lookup and version JSON, and the HTML pages (in Chinese,
// every outside text escaped). No network code; the server sends what these
// return.
#pragma once

#include <chrono>
#include <functional>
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
// The same reply appended to `out`, from views into the data: allocates
// nothing once `out` has room.
void AppendLookupJson(std::string& out, LookupRet ret, const data::LocationView* location);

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

// What the index shows below its search box.
struct IndexAnswer {
  std::string text;       // the box's text as sent (decoded); "" for none
  std::string address;    // its canonical address text when it is one, else ""
  bool ipv6 = false;
  bool isPrivate = false;  // inside the ranges the program calls private
  std::optional<data::Location> location;  // nullopt when the data does not know it
};

// The page a tool request without the service's key gets instead of a run:
// the tool and address, and a button that submits a form back to the same
// tool page with `key` (URL-safe characters only), so that one click of the
// user runs it.
std::string ConfirmPage(const tools::ToolRequest& request, std::string_view key);

// The answer to the index's query: one lookup when it holds an address.
IndexAnswer AnswerQuery(const Route& route, const data::Database& database);

// The index page: the search box (focused), and for a query its answer (the
// location, operator, AS and whether it is private, then the Ping, Tcping
// and Trace buttons of its family and the JSON link), or a line saying that
// the text is not an address. A non-empty `key` (URL-safe characters only)
// goes into the tool buttons' links.
std::string IndexPage(const VersionInfo& info, const IndexAnswer& answer, std::string_view key = {});

// Appends the lookup reply for one path or list item to `out`, from views
// into the data: ret 1 for nullopt (not an address), ret 2 when the data does
// not know it.
void AppendLookupReply(std::string& out, const data::Database& database,
                       const std::optional<ipquery::internal::Address16>& address);
// Appends a JSON array of AppendLookupReply's replies, in the list's order.
void AppendLookupListReply(std::string& out, const data::Database& database,
                           const std::vector<std::optional<ipquery::internal::Address16>>& list);

enum class RunEnd {
  Finished,     // the tool exited by itself
  TimedOut,     // the run bound passed; the tool was killed
  OutputCapped, // the output cap was reached; the tool was killed
  Stopping,     // the service is shutting down
  Failed,       // the tool could not be started
};

// Finds an address in the data, without allocating; nullopt when unknown.
using Locate = std::function<std::optional<data::LocationView>(const ipquery::internal::Address16&)>;

// A tool page, sent in parts while the tool runs: the head (with padding,
// so that browsers and proxies show the first rows at once), then what each
// output line adds (a table row for each echo, connect or hop; a line the
// readers do not know is shown escaped as it is), and the foot with the
// summary, the chart and how the run ended. Every tool and data text is
// escaped. One object per run.
class ToolPage {
 public:
  ToolPage(tools::ToolRequest request, Locate locate);

  std::string Head();
  std::string Line(std::string_view line);
  std::string Foot(RunEnd end);

  // Where an echo's bar ends, in percent of the row: the same logarithmic
  // scale for every row of every page, from 0.01 ms to 10 s.
  static double BarPercent(double ms);

 private:
  struct Echo {
    std::optional<int> seq;
    std::optional<double> ms;  // nullopt: lost or failed
    bool duplicate = false;
  };
  struct HopSeen {
    int number = 0;
    std::string address;  // the first that answered; "" for none
    std::string country;
    std::string isp;
    bool isPrivate = false;
  };

  std::string pingLine(std::string_view line);
  std::string echoRow(const Echo& echo, std::string_view note, bool error);
  std::string lostUpTo(int seq);
  std::string traceLine(std::string_view line);
  std::string pingFoot();
  std::string traceFoot();

  tools::ToolRequest request_;
  Locate locate_;
  std::vector<Echo> echoes_;
  int nextSeq_ = 0;  // the first sequence number not yet shown
  int count_ = 0;    // rows shown, for tcping's numbers
  std::optional<int> transmitted_, received_;
  std::optional<double> lossPercent_, min_, avg_, max_, mdev_;
  std::vector<HopSeen> hops_;
  int lastHop_ = 0;
  bool reached_ = false;
};

// The headers every response carries.
const std::vector<std::pair<std::string, std::string>>& SecurityHeaders();

// One request's log line (no newline): the peer is not logged, the method
// only if it is a plain token.
std::string LogLine(std::string_view method, std::string_view path, int status, std::uint64_t bytes,
                    std::chrono::microseconds duration);

}  // namespace service::http
