// SPDX-License-Identifier: Apache-2.0
#include "service/http/tool_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include "common/tool_table.h"
#include "service/http/chart.h"
#include "service/http/headers.h"
#include "service/http/html.h"
#include "service/http/location_text.h"
#include "service/http/tool_form.h"

namespace service::http {
namespace {

// Builds a tool page in parts while the tool runs, as HTML or as plain text alone. The caller asks
// for Head(), then Line() for each output line, then Foot(), because Head() leaves a table open
// that Foot() closes. Lines of ping, tcping and traceroute go through model_, whose rows the
// helpers turn into markup, while an MTR run hands its lines to mtr_ instead. Text() builds the
// report from the same state: model_ for echoes, hops_ for a route. Routers' names may arrive
// after their rows, so unnamed_ holds those still awaited.
std::string formatMs(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, ms < 10 ? "%.3f ms" : ms < 100 ? "%.2f ms" : "%.1f ms", ms);
  return buf;
}

// The bars' scale over their column: the grid lines (a decade each, from
// 0.01 ms at the left) that engineers read most, labelled where they fall.
constexpr std::string_view kBarScale =
    "<i style=\"left:33.33%\">1 ms</i><i style=\"left:50%\">10</i><i style=\"left:66.67%\">100</i>"
    "<i style=\"left:83.33%\">1 s</i>";

// What traceroute's marks after a time mean, after a space.
std::string noteText(std::string_view note) {
  // A mark without a known meaning adds nothing, not even the space, so callers can append the
  // result straight after the mark.
  const std::string_view text = tools::TraceNoteText(note);
  return text.empty() ? std::string() : " " + std::string(text);
}

// A line no reader knows, shown as it is, across the table.
std::string rawRow(std::string_view line, int columns) {
  // An empty line counts as blank too, since the loop then leaves the flag true, and it makes no
  // row.
  bool blank = true;
  for (const char c : line) blank = blank && (c == ' ' || c == '\t');
  if (blank) return "";
  // Where the line is known to say that probing was refused, an explanation goes under the tool's
  // own words instead of replacing them.
  std::string note(tools::ProbeRefusedNote(line));
  if (!note.empty()) note = "<br><span class=\"bad\">" + HtmlEscape(note) + "</span>";
  return "<tr class=\"raw\"><td colspan=\"" + std::to_string(columns) + "\"><code>" + HtmlEscape(line) + "</code>" +
         note + "</td></tr>\n";
}

// Having a time decides the row's shape, so a duplicate reply is still drawn as answered, with its
// note beside the bar. Without a time the row is an error, a message or a loss.
std::string echoRow(const EchoRow& echo) {
  const std::string number = std::to_string(echo.number);
  std::string s;
  if (echo.ms) {
    char width[32];
    // One decimal is enough for the width, and the buffer is ample because BarPercent stays within
    // 1 to 100.
    std::snprintf(width, sizeof width, "%.1f", ToolPage::BarPercent(*echo.ms));
    s = "<tr class=\"ok\"><td class=\"n\">" + number + "</td><td class=\"t\">" + formatMs(*echo.ms) +
        "</td><td class=\"bar\"><i style=\"width:" + width + "%\"></i>";
    if (!echo.note.empty()) s += "<small>" + HtmlEscape(echo.note) + "</small>";
    s += "</td></tr>\n";
  } else {
    // A message borrows the error row's look and its status text, but its number cell stays empty
    // because it belongs to no echo.
    const bool err = echo.error || echo.message;
    s = std::string("<tr class=\"") + (err ? "err" : "lost") + "\"><td class=\"n\">" +
        (echo.message ? std::string() : number) + "</td><td class=\"t\">" +
        HtmlEscape(err ? echo.status : std::string("丢失")) + "</td><td class=\"bar\"><span>" + HtmlEscape(echo.note) +
        "</span></td></tr>\n";
  }
  return s;
}

// The echo table's start, in a snapshot of its own: a row that changes
// after it was sent (a late error or reply) makes a new snapshot of the
// whole table, and the stylesheet shows only the newest. Its end mark
// comes first, so the rows show as they arrive.
std::string echoTableStart() {
  // The section, table and body opened here stay open until kEchoTableEnd, so the two must be sent
  // in pairs.
  return "<section class=\"snap\"><i class=\"end\"></i><table><thead><tr><th>#</th><th>时间</th><th "
         "class=\"scale\">延迟" +
         std::string(kBarScale) + "</th></tr></thead><tbody>\n";
}
constexpr std::string_view kEchoTableEnd = "</tbody></table></section>\n";
// Past this many rows a changed row is added below instead (output the
// tool could make would grow with the square of its rows).
constexpr std::size_t kMaxSnapshotRows = 64;

std::string echoRows(const std::vector<EchoRow>& rows) {
  std::string s;
  for (const EchoRow& row : rows) s += echoRow(row);
  return s;
}

// `shownAddress` returns finished markup, which goes in unescaped; it must do its own escaping.
// Every other text from the tool or the data is escaped here or by the label helpers.
std::string hopRow(const HopRow& hop, const std::function<std::string(const std::string&)>& shownAddress) {
  std::string times;
  for (const auto& probe : hop.probes) {
    if (!times.empty()) times += "<br>";
    // A probe without a time gets a star alone; its note is not shown in this row.
    if (!probe.ms) {
      times += "<span class=\"mute\">*</span>";
      continue;
    }
    times += formatMs(*probe.ms);
    if (!probe.note.empty()) {
      times += " <span class=\"bad\">" + HtmlEscape(probe.note) + noteText(probe.note) + "</span>";
    }
  }
  std::string where;
  std::string shown;
  // Addresses and places are built side by side, one entry for each address, so the two cells list
  // the same routers in the same order.
  for (const HopAddress& a : hop.addresses) {
    if (!shown.empty()) shown += "<br>";
    shown += shownAddress(a.address);
    if (!where.empty()) where += "<br>";
    where += a.place.empty() ? "<span class=\"mute\">未知</span>" : HtmlEscape(a.place);
    if (!a.op.empty()) where += "<small>" + HtmlEscape(a.op) + "</small>";
    where += BackboneLabel(a.backbone) + NetworkLabel(a.network);
  }
  if (hop.addresses.empty()) {
    shown = "*";
    where = "<span class=\"mute\">无响应</span>";
  }
  // Number 0 marks more answers of the hop above, and its number cell is left empty so that it
  // reads as a continuation.
  return "<tr><td class=\"n\">" + (hop.number != 0 ? std::to_string(hop.number) : std::string()) +
         "</td><td class=\"a\">" + shown + "</td><td class=\"t\">" + times + "</td><td class=\"l\">" + where +
         "</td></tr>\n";
}

// `mtrLink` is ready markup and is inserted as it is, so the caller must have escaped it.
std::string routeFoot(const RouteSummary& r, bool loopback, const std::string& mtrLink) {
  // Joins names in route order with arrows: A, B and C become "A → B → C", and an empty list reads
  // as unknown.
  const auto path = [](const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : " → ") + HtmlEscape(n);
    return s.empty() ? std::string("<span class=\"mute\">未知</span>") : s;
  };
  std::string s = "<h2>路由小结</h2>\n<p class=\"route\">共 " + std::to_string(r.hops) + " 跳，" +
                  (r.reached ? "到达目标。" : "<span class=\"bad\">未到达目标。</span>") + "</p>\n";
  if (loopback) {
    // Nothing to locate: the packets never leave this machine.
    s += "<dl><dt>途经</dt><dd>只在本机内：这是环回地址，路由不经过任何网络。</dd></dl>\n";
  } else {
    s += "<dl><dt>途经国家和地区</dt><dd>" + path(r.countries) + "</dd>\n<dt>途经运营商</dt><dd>" + path(r.operators) +
         "</dd>\n" + RouteClassItems(r.routeClass) + "</dl>\n";
  }
  if (!r.probes.empty()) s += "<dl><dt>探测</dt><dd>" + HtmlEscape(r.probes) + "</dd></dl>\n";
  s += "<p>" + mtrLink + "：每跳多轮探测，看丢包和抖动。</p>\n";
  return s;
}

std::string pingFoot(const PingSummary& p) {
  const auto item = [](const std::string& value, const char* name) {
    return "<div><b>" + value + "</b><span>" + name + "</span></div>";
  };
  // A missing value shows as a dash, so a run without answers is not mistaken for one with times
  // of 0 ms.
  const auto ms = [](const std::optional<double>& v) { return v ? formatMs(*v) : std::string("–"); };
  char lossText[32];
  // Loss is rounded to a whole percent for display only: 33.33 shows as "33%".
  std::snprintf(lossText, sizeof lossText, "%.0f%%", p.lossPercent);
  std::string s = "<h2>小结</h2>\n<div class=\"sum\">";
  s += item(std::to_string(p.sent), "发送");
  s += item(std::to_string(p.received), "收到");
  s += item(lossText, "丢失");
  s += item(ms(p.min), "最小");
  s += item(ms(p.avg), "平均");
  s += item(ms(p.max), "最大");
  s += item(ms(p.mdev), "抖动 mdev");
  s += "</div>\n";
  // The chart takes the model's series, in which a lost echo is an empty entry, so gaps keep their
  // place.
  s += ChartSvg(p.series);
  return s;
}

// How each hop is probed: "每跳 1 个 UDP 探测", "每跳 3 个 TCP 端口 443 探测".
std::string probing(const tools::ToolOptions& o) {
  // The port is named for TCP alone; for other protocols it is left out even if the options hold
  // one.
  std::string s = "每跳 " + std::to_string(o.probes) + " 个 " + std::string(tools::ProtocolName(o.protocol));
  if (o.protocol == tools::Protocol::Tcp) s += " 端口 " + std::to_string(o.port);
  return s + " 探测";
}

const char* endText(RunEnd end) {
  // There is no default case, which lets a compiler warn when a new RunEnd has no text. The return
  // after the switch serves only a value outside the enum.
  switch (end) {
    case RunEnd::Finished: return "运行结束。";
    case RunEnd::TimedOut: return "运行超时，已停止。";
    case RunEnd::OutputCapped: return "输出过多，已停止。";
    case RunEnd::Stopping: return "服务正在停止，运行已中断。";
    case RunEnd::Failed: return "无法启动工具。";
  }
  return "";
}

}  // namespace

// `request` and `locate` are copied into the model first; then `locate` and `options` are moved
// from. The body must therefore read locate_ and options_, while `request` is still whole.
ToolPage::ToolPage(tools::ToolRequest request, Locate locate, ToolPageOptions options)
    : model_(request, locate), locate_(std::move(locate)), options_(std::move(options)) {
  // mtr_ being set is what the other methods test to tell an MTR run, so it must be filled here,
  // before Head() or Line().
  if (request.tool == tools::Tool::Mtr) {
    const tools::ToolOptions& o = request.options;
    mtr_.emplace(request.address, o.rounds, locate_, options_.start, options_.names,
                 "间隔 " + tools::SecondsText(o.interval) + " 秒，每轮" + probing(o));
    if (!options_.targetName.empty()) mtr_->ShowTargetAs(options_.targetName);
  }
  // A ping's target's own name, asked for at once: the text at the end
  // shows it. A route's target is one of its hops.
  if (options_.names && (request.tool == tools::Tool::Ping || request.tool == tools::Tool::Tcping)) {
    // The result is ignored on purpose: the call is made to start the lookup, and nameOf() reads
    // the name later.
    options_.names->Name(request.address);
  }
}

std::string_view ToolPage::ContentType() const { return options_.plainText ? kPlainTextType : kHtmlType; }

bool ToolPage::loopback() const {
  // An address that does not parse counts as not loopback, so the foot then shows the ordinary
  // route summary.
  const auto a = pelkora::ParseAddress(model_.Request().address);
  return a && pelkora::IsLoopback(*a);
}

std::string ToolPage::mtrLink() const {
  const tools::ToolRequest& r = model_.Request();
  // The same probes, and MTR's own defaults for the rest.
  tools::ToolOptions same;
  // Only the protocol, port and probe count are carried over. If they equal the defaults, the
  // options add no query.
  same.protocol = r.options.protocol;
  same.port = r.options.port;
  same.probes = r.options.probes;
  std::string href = "/" + pelkora::ToolPathSegment(tools::Tool::Mtr, r.ipv6) + "/" + r.address;
  std::string query = same == tools::ToolOptions{} ? std::string() : tools::OptionsQuery(tools::Tool::Mtr, same);
  // With default options and the key "abc" the query is "key=abc"; after other options it is
  // appended as "&key=abc". The whole link is escaped once, below, when it becomes an attribute.
  if (!options_.key.empty()) query += (query.empty() ? "key=" : "&key=") + options_.key;
  if (!query.empty()) href += "?" + query;
  return "<a href=\"" + HtmlEscape(href) + "\">MTR " + HtmlEscape(r.address) + "</a>";
}

double ToolPage::BarPercent(double ms) {
  // Six decades, 0.01 ms to 10 s: loopback and the other side of the world
  // both get a bar that can be told apart, and a row's bar never changes
  // once it is sent.
  if (!(ms > 0.01)) return 1.0;
  // The added 2 moves 0.01 ms to zero, and 6 is the number of decades: 1 ms gives (0 + 2) / 6 =
  // 33.33%, 100 ms gives 66.67% and 10 s gives 100%. The lines in kBarScale stand at these places,
  // so a change here needs one there.
  const double p = (std::log10(ms) + 2.0) / 6.0 * 100.0;
  // Times just above the floor would get a sliver: 0.011 ms works out at about 0.7% and is raised
  // to 1%. Times over 10 s stop at the full width.
  return std::clamp(p, 1.0, 100.0);
}

std::optional<std::string> ToolPage::nameOf(std::string_view address) const {
  // Without names the answer is the same as for a name not known yet, so callers need no case of
  // their own.
  if (!options_.names) return std::nullopt;
  return options_.names->Name(address).name;
}

std::string ToolPage::targetText() const {
  const tools::ToolRequest& r = model_.Request();
  // A name the user gave comes first; else the address's own, once known.
  return NamedAddress(
      r.address, !options_.targetName.empty() ? std::optional<std::string>(options_.targetName) : nameOf(r.address));
}

std::string ToolPage::hopRow(const HopRow& hop) {
  // Late names go first, because they belong to hops already sent and this row must come after
  // them.
  std::string s = lateNames();
  // More answers of the hop above (macOS) are that hop's.
  if (hop.number != 0) lastHop_ = hop.number;
  // The qualified name is needed: inside the class, the member hopRow hides the free function that
  // builds the row.
  s += service::http::hopRow(hop, [&](const std::string& address) {
    if (!options_.names) return HtmlEscape(address);
    const RunNames::Seen seen = options_.names->Name(address);
    // An address whose name is still on its way is remembered with its hop number for lateNames().
    // The list is bounded by kMaxAsked; an address past that gets no late line in the table.
    if (seen.pending && unnamed_.size() < RunNames::kMaxAsked) unnamed_.emplace_back(lastHop_, address);
    return NamedAddressHtml(address, seen.name);
  });
  return s;
}

// Names that came after their hop's row was written: a line each, before
// the next row.
std::string ToolPage::lateNames() {
  std::string s;
  // The predicate does two jobs: it writes the line for a name that has come and tells which
  // entries to drop. It reads options_.names unchecked, which holds because entries are added only
  // when names are on.
  std::erase_if(unnamed_, [&](const std::pair<int, std::string>& u) {
    const RunNames::Seen seen = options_.names->Name(u.second);
    if (seen.pending) return false;
    // A lookup that ended without a name is dropped silently, since its address has already been
    // shown.
    if (seen.name) {
      s += "<tr class=\"late\"><td class=\"n\"></td><td class=\"a\" colspan=\"3\"><small>第 " +
           std::to_string(u.first) + " 跳 " + NamedAddressHtml(u.second, seen.name) + "</small></td></tr>\n";
    }
    return true;
  });
  return s;
}

// Parses the line by itself and leaves the model untouched, so Line() must still be called for it.
// Only a traceroute brings new addresses line by line here.
bool ToolPage::Prepare(std::string_view line) {
  if (!options_.names || mtr_) return false;
  if (model_.Request().tool != tools::Tool::Traceroute) return false;
  const tools::TraceLine t = tools::ParseTraceLine(line);
  bool pending = false;
  for (const auto& probe : t.probes) {
    // Name() stands before the "or" so that it is called for each address; the other way round,
    // the first pending one would stop the rest from being asked.
    if (!probe.address.empty()) pending = options_.names->Name(probe.address).pending || pending;
  }
  return pending;
}

std::string ToolPage::Head() {
  // A plain-text page has nothing to send before the run ends.
  if (options_.plainText) return "";
  std::string title = std::string(pelkora::InfoOf(model_.Request().tool).name) + " " + targetText();
  if (model_.Request().tool == tools::Tool::Tcping) title += " 端口 " + std::to_string(model_.Request().options.port);
  std::string s = PageStart(title);
  s += "<h1>" + HtmlEscape(title) + "</h1>\n";
  // Browsers and proxies hold back the first few kilobytes of a page; this
  // comment pushes the head past them so the first rows show as they come.
  s += "<!--";
  s.append(2048, ' ');
  s += "-->\n";
  const tools::ToolOptions& o = model_.Request().options;
  s += ToolForm(model_.Request(), options_.bounds, options_.key);
  // Each case leaves its table open for the rows that follow.
  switch (model_.Request().tool) {
    case tools::Tool::Ping:
    case tools::Tool::Tcping:
      s += model_.Request().tool == tools::Tool::Ping
               ? "<p class=\"mute\">" + std::to_string(o.count) + " 次回显，间隔 " + tools::SecondsText(o.interval) +
                     " 秒，每次 " + std::to_string(o.size) + " 字节，最多等 2 秒。"
               : "<p class=\"mute\">" + std::to_string(o.count) + " 次 TCP 连接，每次最多等 2 秒。";
      s += "条长为对数刻度，每格十倍：0.01 ms 至 10 s。</p>\n";
      s += echoTableStart();
      break;
    case tools::Tool::Traceroute:
      s += "<p class=\"mute\">" + probing(o) + "，最多 30 跳，每跳最多等 2 秒。多轮统计请用 " + mtrLink() +
           "。</p>\n"
           "<table><thead><tr><th>跳</th><th>地址</th><th>时间</th><th>位置和运营商</th></tr></thead><tbody>\n";
      break;
    case tools::Tool::Mtr: s += mtr_->Start(); break;
  }
  return s;
}

std::string ToolPage::Line(std::string_view line) {
  if (mtr_) {
    // The line is read even in plain-text mode, because the text at the end is built from what
    // mtr_ has gathered; only the markup is dropped.
    std::string out = mtr_->Line(line);
    return options_.plainText ? std::string() : out;
  }
  const ToolModel::Added added = model_.Line(line);
  if (added.kind == ToolModel::Added::Kind::Hop) {
    // Answers printed on a further line join the hop they belong to, so the text report has one
    // row for that hop, while the HTML table gets a continuation row.
    if (added.hop.number == 0 && !hops_.empty()) {
      // More answers of the hop above (macOS).
      HopRow& above = hops_.back();
      above.probes.insert(above.probes.end(), added.hop.probes.begin(), added.hop.probes.end());
      above.addresses.insert(above.addresses.end(), added.hop.addresses.begin(), added.hop.addresses.end());
    } else if (hops_.size() < 64) {
      hops_.push_back(added.hop);
    }
  }
  // Comes after the model and hops_ have taken the line, since Text() needs both.
  if (options_.plainText) return "";
  switch (added.kind) {
    case ToolModel::Added::Kind::Nothing: return "";
    case ToolModel::Added::Kind::Echoes:
      // A row already sent cannot be changed, so the old table is closed and a new one starts with
      // every row as it now stands.
      if (added.revised && model_.Echoes().size() <= kMaxSnapshotRows) {
        return std::string(kEchoTableEnd) + echoTableStart() + echoRows(model_.Echoes());
      }
      return echoRows(added.echoes);
    case ToolModel::Added::Kind::Hop: return hopRow(added.hop);
    case ToolModel::Added::Kind::Raw: break;
  }
  // The width must match the table Head() opened: four columns for a route, three for echoes.
  return rawRow(line, model_.Request().tool == tools::Tool::Traceroute ? 4 : 3);
}

std::string ToolPage::Foot(RunEnd end) {
  if (options_.plainText) {
    // End() may add the lost echoes at the end of a ping, so it has to run before Text() counts
    // them.
    if (!mtr_) model_.End(end);
    return Text(end);
  }
  std::string s;
  if (mtr_) {
    s = mtr_->End();
  } else {
    const bool trace = model_.Request().tool == tools::Tool::Traceroute;
    // The last rows come first, while the table is still open; the summary and the text below then
    // include them.
    s = echoRows(model_.End(end));
    // The last chance for late names to be written as table rows, before the table is closed.
    if (options_.names) s += lateNames();
    s += trace ? std::string("</tbody></table>\n") : std::string(kEchoTableEnd);
    s += trace ? routeFoot(model_.Route(), loopback(), mtrLink()) : pingFoot(model_.Ping());
  }
  s += std::string("<p>") + endText(end) + "</p>\n<p><a href=\"/?q=" + HtmlEscape(model_.Request().address) +
       "\">查询这个地址</a> · <a href=\"/\">返回首页</a></p>\n";
  s += TextBlock(Text(end));
  s += "</body></html>\n";
  return s;
}

std::string ToolPage::Text(RunEnd end) const {
  const std::string asked = "参数: " + tools::OptionsSummary(model_.Request().tool, model_.Request().options);
  if (mtr_) {
    std::string text = mtr_->Text(options_.host) + asked + "\n";
    if (end != RunEnd::Finished) text += std::string("结束: ") + endText(end) + "\n";
    return text;
  }
  const tools::ToolRequest& r = model_.Request();
  std::string target = targetText();
  if (r.tool == tools::Tool::Tcping) target += " 端口 " + std::to_string(r.options.port);
  std::vector<tools::ReportRow> rows;
  std::vector<std::string> notes;
  if (r.tool == tools::Tool::Traceroute) {
    for (const HopRow& hop : hops_) {
      std::vector<std::string> addresses;
      // Names are looked up again here, so one that came after its row was sent still appears in
      // the text.
      for (const HopAddress& a : hop.addresses) addresses.push_back(NamedAddress(a.address, nameOf(a.address)));
      std::vector<double> times;
      std::vector<std::string> reasons;
      for (const auto& p : hop.probes) {
        // Only answered probes give a time, while the row's sent count is the number of probes:
        // three probes with two times mean one lost.
        if (p.ms) times.push_back(*p.ms);
        const std::string reason = NoteReason(p.note);
        // Each reason is listed once per hop, in the order it first came, though several probes
        // may carry the same mark.
        if (!reason.empty() && std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
          reasons.push_back(reason);
        }
      }
      tools::ReportRow row =
          tools::RowOfTimes(hop.number, std::move(addresses), static_cast<int>(hop.probes.size()), times);
      // A hop with several routers shows the location of the first one only.
      if (!hop.addresses.empty()) row.where = HopText(hop.addresses.front());
      row.reasons = std::move(reasons);
      rows.push_back(std::move(row));
    }
    notes = RouteClassNotes(model_.Route().routeClass);
  } else {
    // The same numbers as the summary's: the rows' own times.
    const PingSummary p = model_.Ping();
    tools::ReportRow row;
    row.number = 1;
    row.addresses = {NamedAddress(r.address, nameOf(r.address))};
    row.sent = p.sent;
    row.received = p.received;
    row.last = p.last;
    // Without answers these fields fall back to 0, while `last` stays empty.
    row.avg = p.avg.value_or(0);
    row.best = p.min.value_or(0);
    row.worst = p.max.value_or(0);
    row.stdev = p.mdev.value_or(0);
    row.where = HopText(LocateHop(r.address, locate_));
    for (const auto& [reason, times] : p.reasons) {
      // A reason that came three times ends in "(3 次)"; one that came once has no count.
      row.reasons.push_back(times > 1 ? reason + " (" + std::to_string(times) + " 次)" : reason);
    }
    rows.push_back(std::move(row));
  }
  if (r.tool == tools::Tool::Traceroute) {
    if (const std::string how = model_.Route().probes; !how.empty()) notes.push_back("探测: " + how);
  }
  notes.push_back(asked);
  // A run that finished by itself gets no line about its end; any other end is named, so a partial
  // result can be told from a full one.
  if (end != RunEnd::Finished) notes.push_back(std::string("结束: ") + endText(end));
  return tools::ReportText({pelkora::InfoOf(r.tool).name, target, options_.host, options_.start}, rows, notes);
}

}  // namespace service::http
