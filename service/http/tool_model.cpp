// SPDX-License-Identifier: Apache-2.0
#include "service/http/tool_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "service/http/location_text.h"
#include "service/http/mtr_page.h"

namespace service::http {

// Turns a tool's output, line by line, into rows for its page, and sums those rows up. Line()
// hands each line to the trace or the ping reader, which stores what it learns and returns what
// was added, so lines must come in the order they were printed. End() follows the last line and
// adds the echoes that were never answered. Route() and Ping() work from the stored hops and rows
// alone. LocateHop supplies each hop's place, operator and network, which the hop's text and the
// route's class are then drawn from.
HopAddress LocateHop(std::string address, const Locate& locate) {
  HopAddress hop;
  hop.address = std::move(address);
  // An IPv6 zone is cut off for the lookup only: "fe80::1%eth0" is parsed as "fe80::1", while
  // hop.address keeps the full text.
  const std::string bare = hop.address.substr(0, hop.address.find('%'));
  const auto parsed = pelkora::ParseAddress(bare);
  std::optional<data::LocationView> located;
  if (parsed && locate) located = locate(*parsed);
  const std::string_view inside = InsidePlace(parsed, located);
  hop.inside = !inside.empty();
  // An inside address stops here with no operator, country or network, and the route summary
  // leaves it out.
  if (hop.inside) {
    hop.place = std::string(inside);
    return hop;
  }
  if (const auto& l = located) {
    hop.place = PlaceText(l->country, l->province, l->city);
    hop.op = std::string(l->isp);
    if (l->asn != 0 || !l->as_name.empty()) {
      hop.op += hop.op.empty() ? "" : " · ";
      hop.op += AsText(l->asn, l->as_name);
    }
    hop.country = std::string(l->country);
    // The AS's name stands in when the data has no operator, so that the summary's operator list
    // can still name this hop.
    hop.isp = !l->isp.empty() ? std::string(l->isp) : std::string(l->as_name);
    // mainland and abroad may both be false, which means undecided, as when the country is empty.
    hop.mainland = parsed && tools::IsMainlandHop(*parsed, l->country, l->province, l->asn);
    // "中国" without a province: the data cannot tell which side it is on.
    hop.abroad = !l->country.empty() && !hop.mainland && !(l->country == "中国" && l->province.empty());
  }
  if (parsed) {
    // This runs even when no location was found: the address is still passed, with 0 for the AS
    // number.
    hop.backbone = tools::FindBackbone(*parsed, located ? located->asn : 0);
    hop.network = std::string(tools::FindNetwork(*parsed, located ? located->asn : 0));
  }
  return hop;
}

// A note without a known explanation is returned by itself; otherwise the explanation follows it.
std::string NoteReason(std::string_view note) {
  if (note.empty()) return "";
  const std::string_view text = tools::TraceNoteText(note);
  return text.empty() ? std::string(note) : std::string(note) + " " + std::string(text);
}

std::string HopText(const HopAddress& hop) {
  std::string s = hop.place.empty() ? std::string("未知") : hop.place;
  if (!hop.op.empty()) s += " · " + hop.op;
  if (hop.backbone) {
    s += " · " + std::string(hop.backbone->label);
  } else if (!hop.network.empty()) {
    // "电信 AS4134": its AS's words, unless the operator's text has them.
    const std::string as = hop.network.substr(hop.network.rfind(' ') + 1);
    // Finding the AS number is not enough, since it may be the start of a longer one: "AS4134" is
    // also found in "AS41340". The digit after it shows that this is another AS, so the network is
    // still appended.
    const std::size_t at = hop.op.find(as);
    const bool named =
        at != std::string::npos && (at + as.size() == hop.op.size() || !pelkora::IsAsciiDigit(hop.op[at + as.size()]));
    if (!named) s += " · " + hop.network;
  }
  return s;
}

// Gives nothing for a hop that did not answer or lies inside, so neither takes part in classifying
// the route.
std::optional<tools::RouteHop> RouteHopOf(int number, const HopAddress& where, std::optional<double> ms) {
  if (where.address.empty() || where.inside) return std::nullopt;
  tools::RouteHop r;
  r.number = number;
  r.address = where.address;
  r.backbone = where.backbone;
  r.mainland = where.mainland;
  r.abroad = where.abroad;
  r.ms = ms;
  return r;
}

ToolModel::ToolModel(tools::ToolRequest request, Locate locate)
    : request_(std::move(request)), locate_(std::move(locate)), nextSeq_(kFirstPingSeq) {}

ToolModel::Added ToolModel::Line(std::string_view line) {
  return request_.tool == tools::Tool::Traceroute ? traceLine(line) : pingLine(line);
}

std::vector<EchoRow> ToolModel::End(RunEnd end) {
  Added added;
  // Only a finished ping that printed its statistics gets these rows. The first number plus the
  // count sent is one past the last echo, which is the exclusive end lostUpTo expects.
  if (end == RunEnd::Finished && request_.tool == tools::Tool::Ping && transmitted_) {
    lostUpTo(kFirstPingSeq + *transmitted_, added);
  }
  return std::move(added.echoes);
}

// Only rows that stand for an echo are counted; messages and duplicates are not. The running count
// becomes the row's number when the line gave none, and for tcping in any case.
EchoRow& ToolModel::add(EchoRow row, Added& added, bool numbered) {
  if (!row.message && !row.duplicate) {
    ++count_;
    if (!numbered || request_.tool == tools::Tool::Tcping) row.number = count_;
  }
  rows_.push_back(row);
  added.echoes.push_back(std::move(row));
  return rows_.back();
}

// Messages and duplicates are passed over, as they may carry the number of a real echo. Null means
// that echo has no row yet.
EchoRow* ToolModel::shownEcho(int seq) {
  for (EchoRow& r : rows_) {
    if (!r.message && !r.duplicate && r.number == seq) return &r;
  }
  return nullptr;
}

// Adds a lost row for each number from nextSeq_ up to, but not including, seq. With nextSeq_ at 5
// and seq 8 these are 5, 6 and 7; with seq 1000 the start jumps to 936, giving 64 rows. A seq at
// or below nextSeq_ adds nothing.
void ToolModel::lostUpTo(int seq, Added& added) {
  // A wild number in a line must not make thousands of rows.
  if (seq - nextSeq_ > 64) nextSeq_ = seq - 64;
  for (; nextSeq_ < seq; ++nextSeq_) {
    EchoRow lost;
    lost.number = nextSeq_;
    lost.note = "无回应";
    add(std::move(lost), added, true);
  }
}

ToolModel::Added ToolModel::pingLine(std::string_view line) {
  const bool tcping = request_.tool == tools::Tool::Tcping;
  const tools::PingLine p = tcping ? tools::ParseTcpingLine(line) : tools::ParsePingLine(line);
  using K = tools::PingLine::Kind;
  Added added;
  added.kind = Added::Kind::Echoes;
  // An echo with a number that has a row already: a late answer changes it.
  const auto revise = [&](EchoRow& shown, EchoRow now) {
    // The stored row is overwritten in place and keeps its number. add() is not used, because this
    // echo has been counted already.
    now.number = shown.number;
    shown = now;
    added.echoes.push_back(std::move(now));
    added.revised = true;
  };
  switch (p.kind) {
    case K::Header:
    case K::StatsHeader:
    case K::Rtt:   // the rows are the source of the summary
    case K::Pipe:  // how many echoes were out at once: nothing to show
    case K::Dump:  // the returned packet's header, after its error line
      return {};
    // Kept for End(), which needs it to find echoes lost after the last reply.
    case K::Stats: transmitted_ = p.transmitted; return {};
    case K::Message: {
      EchoRow m;
      m.message = true;
      m.status = "提示";
      // "ping: sendmsg: Network is unreachable": the system's words at the end.
      const std::size_t colon = p.reason.rfind(": ");
      const std::string_view said =
          colon == std::string::npos ? std::string_view() : tools::SystemErrorText(p.reason.substr(colon + 2));
      m.note = said.empty() ? p.reason : std::string(said) + " (" + p.reason + ")";
      add(std::move(m), added, false);
      return added;
    }
    case K::Reply: {
      EchoRow r;
      r.number = p.seq.value_or(0);
      r.ms = p.ms;
      // A declared duplicate leaves before the sequence handling, so it neither fills gaps nor
      // moves nextSeq_.
      if (p.duplicate) {
        r.duplicate = true;
        r.note = "重复的回复";
        add(std::move(r), added, p.seq.has_value());
        return added;
      }
      if (p.seq) {
        if (EchoRow* shown = shownEcho(*p.seq)) {
          if (shown->ms) {
            // Answered twice, and ping did not say so.
            r.duplicate = true;
            r.note = "重复的回复";
            add(std::move(r), added, true);
          } else {
            revise(*shown, std::move(r));  // a late reply to an echo shown as lost
          }
          return added;
        }
        // Gaps are filled first so that rows stay in order. If reply 7 comes before reply 6, a
        // lost row for 6 is added now, and revised when 6 arrives. The max keeps a late number,
        // whose row the 64-row limit skipped, from moving nextSeq_ back.
        lostUpTo(*p.seq, added);
        nextSeq_ = std::max(nextSeq_, *p.seq + 1);
      }
      add(std::move(r), added, p.seq.has_value());
      return added;
    }
    case K::Lost:
    case K::Error: {
      EchoRow r;
      r.number = p.seq.value_or(0);
      if (p.kind == K::Lost) {
        r.note = p.reason.empty() ? std::string("无回应") : p.reason;
      } else if (tcping) {
        r.error = true;
        r.status = "出错";
        r.note = p.reason;
      } else {
        const tools::PingError e = tools::DescribePingError(p.reason);
        r.from = p.from;
        r.note = (p.from.empty() ? std::string() : "来自 " + p.from + "：") + e.text;
        // As a message, the redirect is not counted as an echo, and it returns before nextSeq_
        // moves, so the reply with the same number still gets its own row.
        if (e.kind == tools::PingError::Kind::Redirect) {
          // Not an answer: the echo goes on by the better route.
          r.message = true;
          r.status = "提示";
          r.note += " (" + p.reason + ")";
          r.number = 0;
          add(std::move(r), added, false);
          return added;
        }
        r.error = true;
        r.status = std::string(e.status);
      }
      if (p.seq) {
        // An echo that already has a time or an error is left as it is, and so is one that is
        // merely reported lost again; the caller then gets no echoes.
        if (EchoRow* shown = shownEcho(*p.seq)) {
          // An error that follows ping's "no answer yet" (a router that
          // tried to deliver for seconds) is what became of that echo.
          if (r.error && !shown->ms && !shown->error) revise(*shown, std::move(r));
          return added;
        }
        lostUpTo(*p.seq, added);
        nextSeq_ = *p.seq + 1;
      }
      add(std::move(r), added, p.seq.has_value());
      return added;
    }
    case K::Unknown: break;
  }
  added.kind = Added::Kind::Raw;
  return added;
}

ToolModel::Added ToolModel::traceLine(std::string_view line) {
  const tools::TraceLine t = tools::ParseTraceLine(line);
  Added added;
  if (t.kind == tools::TraceLine::Kind::Header) {
    probes_ = ProbesText(t.protocol, t.insteadOf);
    return added;
  }
  if (t.kind == tools::TraceLine::Kind::Unknown) {
    added.kind = Added::Kind::Raw;
    return added;
  }
  added.kind = Added::Kind::Hop;
  HopRow& row = added.hop;
  row.number = t.number;
  row.probes = t.probes;
  HopSeen seen;
  // A line without a hop number belongs to the hop before it, so the route counts it under that
  // number, while the row itself keeps 0.
  seen.number = t.number != 0 ? t.number : lastHop_;
  for (const auto& probe : t.probes) {
    if (probe.address.empty()) continue;
    if (std::any_of(row.addresses.begin(), row.addresses.end(),
                    [&](const HopAddress& a) { return a.address == probe.address; })) {
      continue;
    }
    // Each address is located here, once per hop.
    HopAddress hop = LocateHop(probe.address, locate_);
    // The first address to answer, with its time, stands for the whole line in Route(); the others
    // appear only in the row.
    if (seen.first.address.empty()) {
      seen.first = hop;
      seen.ms = probe.ms;
    }
    if (hop.address == request_.address) reached_ = true;
    row.addresses.push_back(std::move(hop));
  }
  if (t.number != 0) lastHop_ = t.number;
  // A hop with no answer is stored too, with an empty address that Route() skips.
  hops_.push_back(seen);
  return added;
}

RouteSummary ToolModel::Route() const {
  RouteSummary r;
  r.hops = lastHop_;
  r.reached = reached_;
  r.probes = probes_;
  std::vector<tools::RouteHop> route;
  for (const auto& hop : hops_) {
    const HopAddress& h = hop.first;
    // This is the same test RouteHopOf makes, and the dereference below depends on it: if the two
    // differ, an empty optional is read.
    if (h.address.empty() || h.inside) continue;
    // Only neighbouring repeats are merged, so a route that leaves a country and comes back lists
    // it twice.
    if (!h.country.empty() && (r.countries.empty() || r.countries.back() != h.country)) {
      r.countries.push_back(h.country);
    }
    if (!h.isp.empty() && (r.operators.empty() || r.operators.back() != h.isp)) r.operators.push_back(h.isp);
    route.push_back(*RouteHopOf(hop.number, h, hop.ms));
  }
  r.routeClass = tools::ClassifyRoute(route);
  return r;
}

PingSummary ToolModel::Ping() const {
  PingSummary p;
  std::vector<double> times;
  // Counts equal notes together, in the order they first appeared.
  const auto reason = [&](const std::string& note) {
    const auto it = std::find_if(p.reasons.begin(), p.reasons.end(), [&](const auto& r) { return r.first == note; });
    if (it != p.reasons.end()) {
      ++it->second;
    } else {
      p.reasons.emplace_back(note, 1);
    }
  };
  for (const EchoRow& e : rows_) {
    if (e.message) reason(e.note);
    // Messages give a reason but are not echoes; duplicates give nothing. Both would otherwise
    // distort the loss.
    if (e.duplicate || e.message) continue;
    ++p.sent;
    if (e.ms) {
      times.push_back(*e.ms);
      p.last = e.ms;
    }
    if (e.error) ++p.errors;
    // A lost echo enters the series without a time, so the gap keeps its position.
    p.series.push_back(e.ms);
    if (!e.ms && !e.note.empty()) reason(e.note);
  }
  p.received = static_cast<int>(times.size());
  // With 4 sent and 3 received this is 100 * (4 - 3) / 4 = 25. The check avoids dividing by zero
  // when nothing was sent.
  if (p.sent > 0) p.lossPercent = 100.0 * (p.sent - p.received) / p.sent;
  if (!times.empty()) {
    // Times of 10 and 20 give a sum of 30 and squares of 500, so avg is 15 and mdev is the root of
    // 250 - 225, which is 5. With equal times rounding can make that difference slightly negative,
    // and the max with 0 keeps the root from becoming NaN.
    double sum = 0, sq = 0;
    for (const double t : times) sum += t, sq += t * t;
    const double n = static_cast<double>(times.size());
    p.min = *std::min_element(times.begin(), times.end());
    p.max = *std::max_element(times.begin(), times.end());
    p.avg = sum / n;
    // mdev as ping reckons it: the standard deviation of the times.
    p.mdev = std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
  }
  return p;
}

}  // namespace service::http
