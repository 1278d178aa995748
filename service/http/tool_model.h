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

// One row of a ping or tcping page.
struct EchoRow {
  int number = 0;            // as shown: ping's sequence number, else a count from 1
  std::optional<double> ms;  // nullopt: lost, or an error
  bool error = false;        // an error answer rather than none
  std::string note;          // "重复的回复", the tool's reason, "无回应", or ""
};

// One address that answered a traceroute or MTR hop, with where it is.
struct HopAddress {
  std::string address;                        // as printed (a link-local one may carry its zone)
  bool inside = false;                        // a private range, IPv6 loopback, or what the data calls 内网
  std::string place;                          // country, province and city, each once; "内网" when inside
  std::string op;                             // the operator and AS, "" when unknown
  std::string country;                        // for the route's summary; "" inside or unknown
  std::string isp;                            // the ISP, else the AS name
  const tools::Backbone* backbone = nullptr;  // the backbone network it is on
  bool mainland = false;                      // located in mainland China
  bool abroad = false;                        // located elsewhere (Hong Kong, Macau and Taiwan too)
};

// One lookup of a hop's address; a zone ("fe80::1%en0", macOS) is left out
// of the lookup.
HopAddress LocateHop(std::string address, const Locate& locate);

// "place · operator · backbone", the plain-text result's location column.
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

struct PingSummary {
  int sent = 0;
  int received = 0;
  double lossPercent = 0;
  std::optional<double> min, avg, max, mdev;  // nullopt when nothing came back
  std::vector<std::optional<double>> series;  // each echo's time (nullopt: lost), duplicates left out
};

struct RouteSummary {
  int hops = 0;
  bool reached = false;                // the target answered a probe
  tools::RouteClass routeClass;        // the backbone class and the border, where the hops tell
  std::vector<std::string> countries;  // of the public hops, in order, repeats merged
  std::vector<std::string> operators;
};

// One object per run.
class ToolModel {
 public:
  ToolModel(tools::ToolRequest request, Locate locate);

  // What one output line adds: rows of echoes, a hop, or (Raw) nothing the
  // readers know, which the page shows as it is.
  struct Added {
    enum class Kind { Nothing, Echoes, Hop, Raw };
    Kind kind = Kind::Nothing;
    std::vector<EchoRow> echoes;
    HopRow hop;
  };
  Added Line(std::string_view line);

  // The rows the end of a run adds: a ping that finished by itself prints
  // no line for the echoes at its end that got no answer.
  std::vector<EchoRow> End(RunEnd end);

  PingSummary Ping() const;
  RouteSummary Route() const;

  const tools::ToolRequest& Request() const { return request_; }

 private:
  struct Echo {
    std::optional<int> seq;
    std::optional<double> ms;  // nullopt: lost or failed
    bool duplicate = false;
  };
  struct HopSeen {
    int number = 0;
    HopAddress first;          // the first that answered; no address for none
    std::optional<double> ms;  // its first time
  };

  Added pingLine(std::string_view line);
  Added traceLine(std::string_view line);
  EchoRow echo(const Echo& echo, std::string note, bool error);
  void lostUpTo(int seq, std::vector<EchoRow>& rows);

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

}  // namespace service::http
