// SPDX-License-Identifier: Apache-2.0
// What a tool run has shown so far, read from the tool's output one line at
// a time: the echoes of ping and tcping (numbered, losses filled in, the
// summary the tool printed or one reckoned from the echoes) and the hops of
// traceroute, each address located in the data. No markup: tool_page.h
// writes these as HTML.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "address/address.h"
#include "service/data/database.h"
#include "service/tools/backbone.h"
#include "service/tools/parse.h"
#include "service/tools/tools.h"

namespace service::http {

// How a run ended.
enum class RunEnd {
  Finished,      // the tool exited by itself
  TimedOut,      // the run bound passed; the tool was killed
  OutputCapped,  // the output cap was reached; the tool was killed
  Stopping,      // the service is shutting down
  Failed,        // the tool could not be started
};

// Finds an address in the data, without allocating; nullopt when unknown.
using Locate = std::function<std::optional<data::LocationView>(const pelkora::Address16&)>;

// A ping's first sequence number: iputils counts from 1, the BSD ping from 0.
#if defined(__APPLE__)
inline constexpr int kFirstPingSeq = 0;
#else
inline constexpr int kFirstPingSeq = 1;
#endif

// One row of a ping or tcping page: an echo (or connect), or a message of
// the tool's own that belongs to no echo.
struct EchoRow {
  int number = 0;            // as shown: ping's sequence number, else a count from 1; 0 for a message
  std::optional<double> ms;  // the time as the tool printed it; nullopt: lost, or an error
  bool error = false;        // an error answer rather than none
  bool duplicate = false;    // a second reply to an echo already answered: not counted
  bool message = false;      // not an echo: a redirect, or the tool speaking for itself
  std::string status;        // error: "不可达", "被禁止", "TTL 耗尽", ...; message: "提示"
  std::string from;          // error: who answered with it (the router), when printed
  std::string note;          // "重复的回复", the reason in Chinese, "无回应", or ""
};

// One address that answered a traceroute or MTR hop, with where it is.
struct HopAddress {
  std::string address;                        // as printed (a link-local one may carry its zone)
  bool inside = false;                        // InsidePlace (location_text.h) names it
  std::string place;                          // country, province and city, each once; InsidePlace when inside
  std::string op;                             // the operator and AS, "" when unknown
  std::string country;                        // for the route's summary; "" inside or unknown
  std::string isp;                            // the ISP, else the AS name
  const tools::Backbone* backbone = nullptr;  // the backbone network it is on
  std::string network;                        // else the carrier's network its AS is (tools::FindNetwork)
  bool mainland = false;                      // in mainland China (tools::IsMainlandHop)
  bool abroad = false;                        // located elsewhere (Hong Kong, Macau and Taiwan too)
};

// One lookup of a hop's address; a zone ("fe80::1%en0", macOS) is left out
// of the lookup.
HopAddress LocateHop(std::string address, const Locate& locate);

// A traceroute mark with what it means ("!H 主机不可达"); "" for none, and
// the mark alone for one not known.
std::string NoteReason(std::string_view note);

// "place · operator · backbone", the lines under a hop in the plain-text
// result; the carrier's network in place of a backbone where the operator
// does not already name its AS.
std::string HopText(const HopAddress& hop);

// A hop as the route rules see it (service/tools/backbone.h); nothing for
// one inside or without an address.
std::optional<tools::RouteHop> RouteHopOf(int number, const HopAddress& where, std::optional<double> ms);

// One row of a traceroute page.
struct HopRow {
  int number = 0;                     // 0: more answers of the hop above (macOS)
  std::vector<HopAddress> addresses;  // distinct, in order; none when no probe was answered
  std::vector<tools::TraceProbe> probes;
};

// What the rows say, summed: the one source of the summary, the text and
// the chart. The times are the rows' own, as the tool printed them (ping's
// own rtt line is read but not used: it reckons from finer times than it
// prints, and would disagree with the rows).
struct PingSummary {
  int sent = 0;      // echoes shown (duplicates and messages left out)
  int received = 0;  // of them answered
  int errors = 0;    // of them answered with an error
  double lossPercent = 0;
  std::optional<double> min, avg, max, mdev;  // nullopt when nothing came back; mdev as ping's
  std::optional<double> last;                 // the latest answer's time
  std::vector<std::optional<double>> series;  // each echo's time (nullopt: lost), duplicates left out
  // Each distinct reason an echo was lost with ("来自 router：reason" where
  // the tool named who answered), and each message of the tool's own, with
  // how many times it came; in order.
  std::vector<std::pair<std::string, int>> reasons;
};

struct RouteSummary {
  int hops = 0;
  bool reached = false;                // the target answered a probe
  tools::RouteClass routeClass;        // the backbone class and the border, where the hops tell
  std::vector<std::string> countries;  // of the public hops, in order, repeats merged
  std::vector<std::string> operators;
  // How the route was probed, where the tool said (ProbesText); "" else.
  std::string probes;
};

// One object per run.
class ToolModel {
 public:
  ToolModel(tools::ToolRequest request, Locate locate);

  // What one output line adds: rows of echoes, a hop, or (Raw) nothing the
  // readers know, which the page shows as it is. `revised`: a row shown
  // before has changed (an error or a late reply for an echo already shown
  // as lost); Echoes() has every row as it now stands.
  struct Added {
    enum class Kind { Nothing, Echoes, Hop, Raw };
    Kind kind = Kind::Nothing;
    std::vector<EchoRow> echoes;
    bool revised = false;
    HopRow hop;
  };
  Added Line(std::string_view line);

  // The rows the end of a run adds: a ping that finished by itself prints
  // no line for the echoes at its end that got no answer.
  std::vector<EchoRow> End(RunEnd end);

  // Every ping or tcping row so far, in the order shown.
  const std::vector<EchoRow>& Echoes() const { return rows_; }
  PingSummary Ping() const;
  RouteSummary Route() const;

  const tools::ToolRequest& Request() const { return request_; }

 private:
  struct HopSeen {
    int number = 0;
    HopAddress first;          // the first that answered; no address for none
    std::optional<double> ms;  // its first time
  };

  Added pingLine(std::string_view line);
  Added traceLine(std::string_view line);
  // `numbered`: the row's number is ping's sequence number; else the
  // next count.
  EchoRow& add(EchoRow row, Added& added, bool numbered);
  EchoRow* shownEcho(int seq);
  void lostUpTo(int seq, Added& added);

  tools::ToolRequest request_;
  Locate locate_;
  std::vector<EchoRow> rows_;
  int nextSeq_ = 0;  // the first sequence number not yet shown
  int count_ = 0;    // echoes shown, for tcping's numbers
  std::optional<int> transmitted_;
  std::vector<HopSeen> hops_;
  int lastHop_ = 0;
  bool reached_ = false;
  std::string probes_;  // how the traceroute said it probes
};

}  // namespace service::http
