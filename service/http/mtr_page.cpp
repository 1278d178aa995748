// SPDX-License-Identifier: Apache-2.0
#include "service/http/mtr_page.h"

#include <cstdio>

#include "service/http/html.h"
#include "service/http/location_text.h"
#include "service/tools/tool_options.h"

namespace service::http {
namespace {

std::string ms(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, v < 100 ? "%.2f" : "%.1f", v);
  return buf;
}

std::string percent(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f%%", v);
  return buf;
}

// What the border adds to the round trip; a hop abroad may answer sooner
// than the one before it (its replies take another path, or the other one
// is slow to answer), which gains nothing, and so does less than shows.
std::string gainedText(double gained) {
  return gained >= 0.005 ? "延迟增加 " + ms(gained) + " ms" : std::string("延迟没有增加");
}

constexpr std::string_view kTableHead =
    "<div class=\"wide\"><table class=\"mtr\"><thead><tr><th>跳</th><th>地址</th><th>位置和运营商</th>"
    "<th>丢包</th><th>发送</th><th>最新</th><th>平均</th><th>最好</th><th>最差</th><th>抖动</th></tr></thead>"
    "<tbody>\n";
// The mark at a snapshot's end: the stylesheet shows the newest snapshot
// that has it, so a snapshot still arriving never hides the last whole one.
constexpr std::string_view kTableFoot = "</tbody></table></div><i class=\"end\"></i></section>\n";

}  // namespace

std::string RouteClassItems(const tools::RouteClass& route) {
  std::string s;
  if (!route.name.empty()) s += "<dt>线路</dt><dd class=\"cls\">" + HtmlEscape(route.name) + "</dd>\n";
  if (route.border) {
    s += "<dt>出境</dt><dd>第 " + std::to_string(route.border->lastInside) + " 跳 → 第 " +
         std::to_string(route.border->firstOutside) + " 跳";
    if (route.border->gainedMs) s += "，" + gainedText(*route.border->gainedMs);
    s += "</dd>\n";
  }
  return s;
}

std::vector<std::string> RouteClassNotes(const tools::RouteClass& route) {
  std::vector<std::string> notes;
  if (!route.name.empty()) notes.push_back("线路: " + route.name);
  if (route.border) {
    std::string b = "出境: 第 " + std::to_string(route.border->lastInside) + " 跳 → 第 " +
                    std::to_string(route.border->firstOutside) + " 跳";
    if (route.border->gainedMs) b += ", " + gainedText(*route.border->gainedMs);
    notes.push_back(std::move(b));
  }
  return notes;
}

std::string TextBlock(std::string_view text) {
  return "<h2>文本结果</h2>\n<p class=\"mute\">点一下即选中全部，可直接复制。</p>\n<pre class=\"txt\">" +
         HtmlEscape(text) + "</pre>\n";
}

MtrPage::MtrPage(std::string target, int rounds, Locate locate, std::chrono::system_clock::time_point start,
                 std::shared_ptr<RunNames> names, std::string probing)
    : target_(std::move(target)),
      planned_(rounds),
      probing_(std::move(probing)),
      locate_(std::move(locate)),
      start_(start),
      rounds_(target_),
      names_(std::move(names)) {}

// An address as a snapshot shows it: with its name once that has come (a
// name still on its way shows in a later snapshot).
std::string MtrPage::shown(const std::string& address) const {
  if (!names_) return HtmlEscape(address);
  const RunNames::Seen seen = names_->Name(address);
  pendingShown_ = pendingShown_ || seen.pending;
  return NamedAddressHtml(address, seen.name);
}

const HopAddress& MtrPage::located(const tools::MtrHop& hop) const {
  const std::string first = hop.addresses.empty() ? std::string() : hop.addresses.front();
  auto it = cache_.find(hop.number);
  if (it == cache_.end() || it->second.address != first) {
    Cached c{first, first.empty() ? HopAddress{} : LocateHop(first, locate_)};
    it = cache_.insert_or_assign(hop.number, std::move(c)).first;
  }
  return it->second.located;
}

std::string MtrPage::Start() {
  std::string s = "<p class=\"mute\">共 " + std::to_string(planned_) + " 轮，" + HtmlEscape(probing_) +
                  "，最多 30 跳；每轮结束后表格更新。时间单位为 ms。</p>\n";
  s += "<section class=\"snap\"><p class=\"round\">第 1 轮进行中…</p>";
  s += kTableHead;
  s += "<tr><td colspan=\"10\" class=\"mute\">等待第一轮结果</td></tr>\n";
  s += kTableFoot;
  return s;
}

std::string MtrPage::Line(std::string_view line) {
  switch (rounds_.Read(line)) {
    case tools::MtrRounds::Line::RoundEnd: {
      // Every round's table at first; past the first few of a long run,
      // one every few rounds, so that the page holds at most about
      // kMaxSnapshots tables, and always the last.
      const int done = rounds_.RoundsDone();
      const int every = (planned_ + kMaxSnapshots - 1) / kMaxSnapshots;
      if (done <= kEveryRoundFirst || done % every == 0 || done >= planned_) return snapshot();
      return "";
    }
    case tools::MtrRounds::Line::Trace: changed_ = true; return "";
    case tools::MtrRounds::Line::RoundStart:
    case tools::MtrRounds::Line::Probes: return "";
    case tools::MtrRounds::Line::Unknown: break;
  }
  bool blank = true;
  for (const char c : line) blank = blank && (c == ' ' || c == '\t');
  if (blank || rawShown_ >= kMaxRawLines) return "";
  ++rawShown_;
  std::string note(tools::ProbeRefusedNote(line));
  if (!note.empty()) note = "<br><span class=\"bad\">" + HtmlEscape(note) + "</span>";
  return "<p class=\"raw\"><code>" + HtmlEscape(line) + "</code>" + note + "</p>\n";
}

std::string MtrPage::snapshot() {
  changed_ = false;
  pendingShown_ = false;
  const int done = rounds_.RoundsDone();
  std::string s = "<section class=\"snap\"><p class=\"round\">已完成 " + std::to_string(done) + " / " +
                  std::to_string(planned_) + " 轮</p>";
  s += kTableHead;
  const auto hops = rounds_.Hops();
  for (const auto& h : hops) {
    const HopAddress& where = located(h);
    s += h.Silent() ? "<tr class=\"silent\">" : h.limited ? "<tr class=\"limited\">" : "<tr>";
    s += "<td class=\"n\">" + std::to_string(h.number) + "</td><td class=\"a\">";
    if (h.addresses.empty()) s += "*";
    for (std::size_t i = 0; i < h.addresses.size() && i < kMaxAddressesShown; ++i) {
      if (i > 0) s += "<br>";
      s += shown(h.addresses[i]);
    }
    if (h.addresses.size() > kMaxAddressesShown) {
      s += "<br><small>另有 " + std::to_string(h.addresses.size() - kMaxAddressesShown) + " 个</small>";
    }
    s += "</td><td class=\"l\">";
    if (h.Silent()) {
      s += "<span class=\"mute\">无响应</span>";
    } else {
      s += where.place.empty() ? "<span class=\"mute\">未知</span>" : HtmlEscape(where.place);
      if (!where.op.empty()) s += "<small>" + HtmlEscape(where.op) + "</small>";
      s += BackboneLabel(where.backbone) + NetworkLabel(where.network);
    }
    s += "</td>";
    if (h.Silent()) {
      // Not loss on the path: this hop answers nobody.
      s += "<td class=\"loss\">无响应</td><td>" + std::to_string(h.sent) +
           "</td><td>–</td><td>–</td><td>–</td><td>–</td><td>–</td></tr>\n";
      continue;
    }
    s += "<td class=\"loss\">" + percent(h.LossPercent());
    if (h.limited) s += "<small title=\"后面的跳没有这些丢包：这一跳限制了自己的回应\">限速</small>";
    s += "</td><td>" + std::to_string(h.sent) + "</td><td>" + (h.last ? ms(*h.last) : std::string("–")) + "</td><td>" +
         ms(h.avg) + "</td><td>" + ms(h.best) + "</td><td>" + ms(h.worst) + "</td><td>" + ms(h.stdev) + "</td></tr>\n";
  }
  if (hops.empty()) s += "<tr><td colspan=\"10\" class=\"mute\">没有收到任何一跳的回应</td></tr>\n";
  s += kTableFoot;
  return s;
}

std::string MtrPage::End() {
  std::string s;
  // Also when a name shown as on its way has come since.
  if (changed_ || pendingShown_) s += snapshot();
  const auto hops = rounds_.Hops();
  bool reached = false;
  for (const auto& h : hops) {
    for (const auto& a : h.addresses) reached = reached || a == target_;
  }
  const tools::RouteClass cls = routeClass(hops);
  s += "<h2>路由小结</h2>\n<p class=\"route\">共 " + std::to_string(hops.size()) + " 跳，" +
       std::to_string(rounds_.RoundsDone()) + " 轮，" +
       (reached ? "到达目标。" : "<span class=\"bad\">未到达目标。</span>") + "</p>\n";
  std::string items = RouteClassItems(cls);
  if (const std::string how = probesText(); !how.empty()) items += "<dt>探测</dt><dd>" + HtmlEscape(how) + "</dd>\n";
  if (!items.empty()) s += "<dl>" + items + "</dl>\n";
  return s;
}

std::string ProbesText(const std::string& p, const std::string& insteadOf) {
  if (p.empty()) return "";
  std::string how = p == "icmp" ? "ICMP" : p == "udp" ? "UDP" : "TCP";
  if (insteadOf == "icmp") {
    how += "（本机不允许本服务发送 ICMP，改用 UDP）";
  } else if (!insteadOf.empty()) {
    how += "（本机上本服务只能发送 ICMP，未用所选的 " + std::string(insteadOf == "udp" ? "UDP" : "TCP") + "）";
  }
  return how;
}

std::string MtrPage::probesText() const { return ProbesText(rounds_.Protocol(), rounds_.InsteadOf()); }

tools::RouteClass MtrPage::routeClass(const std::vector<tools::MtrHop>& hops) const {
  std::vector<tools::RouteHop> route;
  for (const auto& h : hops) {
    if (h.Silent()) continue;
    if (auto r = RouteHopOf(h.number, located(h), h.avg)) route.push_back(std::move(*r));
  }
  return tools::ClassifyRoute(route);
}

std::string MtrPage::Text(std::string_view host) const {
  std::vector<tools::ReportRow> rows;
  const auto hops = rounds_.Hops();
  for (const auto& h : hops) {
    tools::ReportRow r;
    r.number = h.number;
    for (const auto& a : h.addresses) {
      r.addresses.push_back(names_ ? NamedAddress(a, names_->Name(a).name) : a);
    }
    r.sent = h.sent;
    r.received = h.received;
    r.last = h.last;
    r.avg = h.avg;
    r.best = h.best;
    r.worst = h.worst;
    r.stdev = h.stdev;
    r.limited = h.limited;
    if (!h.Silent()) r.where = HopText(located(h));
    if (const std::string reason = NoteReason(h.note); !reason.empty()) r.reasons.push_back(reason);
    rows.push_back(std::move(r));
  }
  const std::optional<std::string> targetName = !targetName_.empty() ? std::optional<std::string>(targetName_)
                                                : names_             ? names_->Name(target_).name
                                                                     : std::nullopt;
  std::vector<std::string> notes = RouteClassNotes(routeClass(hops));
  if (const std::string how = probesText(); !how.empty()) notes.push_back("探测: " + how);
  return tools::ReportText({"MTR", NamedAddress(target_, targetName), host, start_}, rows, notes);
}

}  // namespace service::http
