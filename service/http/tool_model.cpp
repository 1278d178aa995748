// SPDX-License-Identifier: Apache-2.0
#include "service/http/tool_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "service/http/location_text.h"

namespace service::http {

HopAddress LocateHop(std::string address, const Locate& locate) {
  HopAddress hop;
  hop.address = std::move(address);
  const std::string bare = hop.address.substr(0, hop.address.find('%'));
  const auto parsed = pelkora::ParseAddress(bare);
  std::optional<data::LocationView> located;
  if (parsed && locate) located = locate(*parsed);
  hop.inside = IsInsideHop(parsed, located);
  if (hop.inside) {
    hop.place = "内网";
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
    hop.isp = !l->isp.empty() ? std::string(l->isp) : std::string(l->as_name);
    hop.mainland = tools::IsMainland(l->country, l->province);
    // "中国" without a province: the data cannot tell which side it is on.
    hop.abroad = !l->country.empty() && !hop.mainland && !(l->country == "中国" && l->province.empty());
  }
  if (parsed) hop.backbone = tools::FindBackbone(*parsed, located ? located->asn : 0);
  return hop;
}

std::string HopText(const HopAddress& hop) {
  std::string s = hop.place.empty() ? std::string("未知") : hop.place;
  if (!hop.op.empty()) s += " · " + hop.op;
  if (hop.backbone) s += " · " + std::string(hop.backbone->label);
  return s;
}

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
  std::vector<EchoRow> rows;
  if (end == RunEnd::Finished && request_.tool == tools::Tool::Ping && transmitted_) {
    lostUpTo(kFirstPingSeq + *transmitted_, rows);
  }
  return rows;
}

EchoRow ToolModel::echo(const Echo& e, std::string note, bool error) {
  EchoRow row;
  ++count_;
  row.number = request_.tool == tools::Tool::Tcping || !e.seq ? count_ : *e.seq;
  row.ms = e.ms;
  row.error = error;
  row.note = std::move(note);
  echoes_.push_back(e);
  return row;
}

void ToolModel::lostUpTo(int seq, std::vector<EchoRow>& rows) {
  // A wild number in a line must not make thousands of rows.
  if (seq - nextSeq_ > 64) nextSeq_ = seq - 64;
  for (; nextSeq_ < seq; ++nextSeq_) rows.push_back(echo({nextSeq_, std::nullopt, false}, "无回应", false));
}

ToolModel::Added ToolModel::pingLine(std::string_view line) {
  const tools::PingLine p =
      request_.tool == tools::Tool::Tcping ? tools::ParseTcpingLine(line) : tools::ParsePingLine(line);
  using K = tools::PingLine::Kind;
  Added added;
  added.kind = Added::Kind::Echoes;
  switch (p.kind) {
    case K::Header:
    case K::StatsHeader: return {};
    case K::Stats:
      transmitted_ = p.transmitted;
      received_ = p.received;
      lossPercent_ = p.lossPercent;
      return {};
    case K::Rtt:
      min_ = p.min;
      avg_ = p.avg;
      max_ = p.max;
      mdev_ = p.mdev;
      return {};
    case K::Reply:
      if (p.duplicate) {
        added.echoes.push_back(echo({p.seq, p.ms, true}, "重复的回复", false));
        return added;
      }
      if (p.seq) {
        lostUpTo(*p.seq, added.echoes);
        nextSeq_ = std::max(nextSeq_, *p.seq + 1);
      }
      added.echoes.push_back(echo({p.seq, p.ms, false}, "", false));
      return added;
    case K::Lost:
    case K::Error: {
      if (p.seq) {
        if (*p.seq < nextSeq_) return {};  // already shown as lost
        lostUpTo(*p.seq, added.echoes);
        nextSeq_ = *p.seq + 1;
      }
      std::string note = p.kind == K::Lost ? (p.reason.empty() ? std::string("无回应") : p.reason) : p.reason;
      if (p.kind == K::Error && !p.from.empty() && request_.tool == tools::Tool::Ping) note = p.from + ": " + note;
      added.echoes.push_back(echo({p.seq, std::nullopt, false}, std::move(note), p.kind == K::Error));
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
  if (t.kind == tools::TraceLine::Kind::Header) return added;
  if (t.kind == tools::TraceLine::Kind::Unknown) {
    added.kind = Added::Kind::Raw;
    return added;
  }
  added.kind = Added::Kind::Hop;
  HopRow& row = added.hop;
  row.number = t.number;
  row.probes = t.probes;
  HopSeen seen;
  seen.number = t.number != 0 ? t.number : lastHop_;
  for (const auto& probe : t.probes) {
    if (probe.address.empty()) continue;
    if (std::any_of(row.addresses.begin(), row.addresses.end(),
                    [&](const HopAddress& a) { return a.address == probe.address; })) {
      continue;
    }
    // Each address is located here, once per hop.
    HopAddress hop = LocateHop(probe.address, locate_);
    if (seen.first.address.empty()) {
      seen.first = hop;
      seen.ms = probe.ms;
    }
    if (hop.address == request_.address) reached_ = true;
    row.addresses.push_back(std::move(hop));
  }
  if (t.number != 0) lastHop_ = t.number;
  hops_.push_back(seen);
  return added;
}

RouteSummary ToolModel::Route() const {
  RouteSummary r;
  r.hops = lastHop_;
  r.reached = reached_;
  std::vector<tools::RouteHop> route;
  for (const auto& hop : hops_) {
    const HopAddress& h = hop.first;
    if (h.address.empty() || h.inside) continue;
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
  int rows = 0;
  for (const auto& e : echoes_) {
    if (e.duplicate) continue;
    ++rows;
    if (e.ms) times.push_back(*e.ms);
    p.series.push_back(e.ms);
  }
  p.sent = transmitted_.value_or(rows);
  p.received = received_.value_or(static_cast<int>(times.size()));
  if (lossPercent_) {
    p.lossPercent = *lossPercent_;
  } else if (p.sent > 0) {
    p.lossPercent = 100.0 * (p.sent - p.received) / p.sent;
  }
  p.min = min_;
  p.avg = avg_;
  p.max = max_;
  p.mdev = mdev_;
  if (!times.empty() && (!p.min || !p.mdev)) {
    double sum = 0, sq = 0;
    for (const double t : times) sum += t, sq += t * t;
    const double n = static_cast<double>(times.size());
    if (!p.min) {
      p.min = *std::min_element(times.begin(), times.end());
      p.max = *std::max_element(times.begin(), times.end());
      p.avg = sum / n;
    }
    // mdev as ping computes it: the standard deviation of the times.
    p.mdev = std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
  }
  return p;
}

}  // namespace service::http
