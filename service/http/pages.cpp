// SPDX-License-Identifier: Apache-2.0
#include "service/http/pages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "ipquery/ipquery.h"
#include "service/http/json_writer.h"
#include "service/tools/parse.h"

namespace service::http {
namespace {

using nlohmann::json;

// One style for every page: light and dark, and narrow screens down to 360 px.
constexpr std::string_view kStyle =
    ":root{color-scheme:light dark;--fg:#1f2328;--bg:#fff;--mute:#656d76;--line:#d0d7de;--soft:#f6f8fa;"
    "--acc:#0969da;--bar:#54aeff;--bad:#cf222e;--ok:#1a7f37}"
    "@media (prefers-color-scheme:dark){:root{--fg:#e6edf3;--bg:#0d1117;--mute:#8d96a0;--line:#30363d;"
    "--soft:#161b22;--acc:#4493f8;--bar:#1f6feb;--bad:#f85149;--ok:#3fb950}}"
    "body{font-family:system-ui,-apple-system,\"PingFang SC\",\"Noto Sans CJK SC\",\"Microsoft YaHei\",sans-serif;"
    "margin:0 auto;padding:1em;max-width:52em;color:var(--fg);background:var(--bg);line-height:1.5}"
    "h1{font-size:1.35em;margin:.2em 0 .4em;overflow-wrap:anywhere}h2{font-size:1.1em}"
    "a{color:var(--acc)}p{margin:.5em 0}.mute,small{color:var(--mute)}.bad{color:var(--bad)}"
    "pre,code{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.9em}"
    "pre{background:var(--soft);padding:1em;white-space:pre-wrap;word-break:break-all}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{border-bottom:1px solid var(--line);padding:.35em .45em;text-align:left;vertical-align:top}"
    "th{color:var(--mute);font-weight:normal;font-size:.9em}"
    "td.n{width:2.2em;text-align:right;color:var(--mute)}td.t{white-space:nowrap;width:6.5em}"
    "td.a{overflow-wrap:anywhere;min-width:15ch;font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.9em}"
    "td.l small{display:block}tr.raw td{color:var(--mute);overflow-wrap:anywhere}"
    "tr.lost td.t,tr.err td.t{color:var(--bad)}"
    "td.bar{background:repeating-linear-gradient(90deg,var(--line) 0 1px,transparent 1px 16.666%)}"
    "td.bar i{display:block;height:.9em;margin-top:.2em;background:var(--bar);border-radius:0 3px 3px 0}"
    "td.bar span{color:var(--bad)}"
    "form{display:flex;gap:.5em;margin:1em 0}input{flex:1;min-width:0;font-size:1.05em;padding:.45em .6em;"
    "border:1px solid var(--line);border-radius:6px;background:var(--bg);color:var(--fg)}"
    "button,.btn{font-size:1em;padding:.45em 1em;border:1px solid var(--line);border-radius:6px;"
    "background:var(--soft);color:var(--fg);text-decoration:none;display:inline-block}"
    ".btns{display:flex;flex-wrap:wrap;gap:.5em;margin:1em 0}.btns .btn{background:var(--acc);color:#fff;"
    "border-color:var(--acc)}"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:.3em 1em;margin:1em 0}dt{color:var(--mute)}"
    "dd{margin:0;overflow-wrap:anywhere}"
    ".sum{display:flex;flex-wrap:wrap;gap:.4em 1.4em;margin:1em 0}.sum div{min-width:4.5em}"
    ".sum b{display:block;font-size:1.1em}.sum span{color:var(--mute);font-size:.85em}"
    ".chart{display:block;width:100%;max-width:640px;height:auto;margin:.5em 0}"
    ".chart .ax{stroke:var(--line)}.chart .ln{stroke:var(--acc);fill:none;stroke-width:2}"
    ".chart .pt{fill:var(--acc)}.chart text{fill:var(--mute);font-size:12px}"
    ".chart text.ls{fill:var(--bad);font-size:18px}"
    ".route{font-size:1.05em}footer{margin-top:2em;color:var(--mute);font-size:.85em}"
    "footer table{font-size:.95em}details summary{cursor:pointer}"
    "@media (max-width:480px){body{padding:.75em}table{font-size:.9em}th,td{padding:.3em .25em}"
    "td.t{width:auto}td.n{width:1.6em}}";

std::string pageStart(std::string_view title) {
  std::string s = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                  "<title>";
  s += HtmlEscape(title);
  s += "</title><style>";
  s += kStyle;
  s += "</style></head><body>\n";
  return s;
}

const char* statusText(int status) {
  switch (status) {
    case 400: return "请求有误";
    case 403: return "不允许的目标";
    case 404: return "找不到页面";
    case 405: return "不支持的请求方法";
    case 413: return "请求太大";
    case 414: return "地址太长";
    case 421: return "主机名不对";
    case 431: return "请求头太大";
    case 429: return "请求太多";
    case 503: return "服务正在停止";
    default: return "服务器出错";
  }
}

std::string_view toolName(tools::Tool tool) { return pelkora::InfoOf(tool).name; }

json sourcesJson(const std::vector<data::Source>& sources) {
  json list = json::array();
  for (const auto& s : sources) {
    list.push_back({{"name", s.name},
                    {"version", s.version},
                    {"date", s.date},
                    {"licence", s.licence},
                    {"attribution", s.attribution}});
  }
  return list;
}

using ipquery::internal::Address16;

// The first echo's number: iputils counts from 1, the BSD ping from 0.
#if defined(__APPLE__)
constexpr int kFirstSeq = 0;
#else
constexpr int kFirstSeq = 1;
#endif

bool isPrivateAddress(const std::string& text) { return ipquery::IsPrivateIP(text) || ipquery::IsPrivateIPv6(text); }

// A hop inside: in the program's private ranges, IPv6 loopback (the
// counterpart of 127/8, which those ranges hold), or what the data itself
// calls 内网.
bool isInsideHop(const std::string& text, const std::optional<data::LocationView>& location) {
  if (isPrivateAddress(text) || text == "::1") return true;
  return location && (location->isp == "内网IP" || location->city == "内网IP");
}

std::string asText(std::uint32_t asn, std::string_view name) {
  std::string s = asn != 0 ? "AS" + std::to_string(asn) : std::string();
  if (!name.empty()) {
    if (!s.empty()) s += ' ';
    s += name;
  }
  return s;
}

// Country, province and city, each once ("北京市 北京市" reads as one).
std::string placeText(std::string_view country, std::string_view province, std::string_view city) {
  std::string s;
  std::string_view last;
  for (const std::string_view part : {country, province, city}) {
    if (part.empty() || part == last) continue;
    if (!s.empty()) s += ' ';
    s += part;
    last = part;
  }
  return s;
}

std::string formatMs(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, ms < 10 ? "%.3f ms" : ms < 100 ? "%.2f ms" : "%.1f ms", ms);
  return buf;
}

// What traceroute's marks after a time mean.
const char* noteText(std::string_view note) {
  if (note == "!H") return " 主机不可达";
  if (note == "!N") return " 网络不可达";
  if (note == "!P") return " 协议不可达";
  if (note == "!S") return " 源路由失败";
  if (note == "!X" || note == "!A" || note == "!C") return " 通信被禁止";
  if (note.starts_with("!F")) return " 需要分片";
  return "";
}

// A line no reader knows, shown as it is, across the table.
std::string rawRow(std::string_view line, int columns) {
  bool blank = true;
  for (const char c : line) blank = blank && (c == ' ' || c == '\t');
  if (blank) return "";
  return "<tr class=\"raw\"><td colspan=\"" + std::to_string(columns) + "\"><code>" + HtmlEscape(line) +
         "</code></td></tr>\n";
}

// 1, 2 or 5 times a power of ten, at least v.
double niceCeiling(double v) {
  if (!(v > 0)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= v * 0.999999) return m * p;
  }
  return 10 * p;
}

// The times as a line chart drawn here: a dot per answer, a cross on the
// axis per loss, the y axis from 0 to a round number above the slowest.
std::string chartSvg(const std::vector<std::optional<double>>& series) {
  if (series.empty()) return "";
  constexpr double W = 640, H = 200, left = 80, right = 12, top = 14, bottom = 28;
  double slowest = 0;
  for (const auto& v : series) {
    if (v) slowest = std::max(slowest, *v);
  }
  const double ceiling = niceCeiling(slowest > 0 ? slowest : 1);
  const double step = (W - left - right) / static_cast<double>(series.size());
  const auto x = [&](std::size_t i) { return left + (static_cast<double>(i) + 0.5) * step; };
  const auto y = [&](double v) { return top + (H - top - bottom) * (1 - v / ceiling); };
  std::string s;
  char buf[160];
  std::snprintf(buf, sizeof buf, "<svg class=\"chart\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"延迟图\">",
                W, H);
  s += buf;
  for (const double f : {0.0, 0.5, 1.0}) {
    std::snprintf(buf, sizeof buf,
                  "<line class=\"ax\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>"
                  "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">",
                  left, y(ceiling * f), W - right, y(ceiling * f), left - 6, y(ceiling * f) + 4);
    s += buf;
    std::snprintf(buf, sizeof buf, "%g", ceiling * f);
    s += std::string(buf) + (f == 0 ? "" : " ms") + "</text>";
  }
  std::string points;
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (!series[i]) continue;
    std::snprintf(buf, sizeof buf, "%.1f,%.1f ", x(i), y(*series[i]));
    points += buf;
  }
  if (!points.empty()) {
    points.pop_back();
    s += "<polyline class=\"ln\" points=\"" + points + "\"/>";
  }
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (series[i]) {
      std::snprintf(buf, sizeof buf, "<circle class=\"pt\" cx=\"%.1f\" cy=\"%.1f\" r=\"4\"/>", x(i), y(*series[i]));
    } else {
      std::snprintf(buf, sizeof buf, "<text class=\"ls\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">✕</text>", x(i),
                    y(0) + 5);
    }
    s += buf;
    std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%zu</text>", x(i), H - 6,
                  i + 1);
    s += buf;
  }
  s += "</svg>\n";
  return s;
}

// Escaped text in which each https:// address (up to the next space) is a
// link: attribution texts name the page their licence asks to link to.
std::string LinkedText(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  std::string out;
  for (;;) {
    const std::size_t at = text.find(kScheme);
    if (at == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    // A full stop or closing bracket right after an address ends the sentence.
    while (end > at + kScheme.size() && std::string_view(".,;)").find(text[end - 1]) != std::string_view::npos) --end;
    const std::string url = HtmlEscape(text.substr(at, end - at));
    out += HtmlEscape(text.substr(0, at));
    out += end > at + kScheme.size() ? "<a href=\"" + url + "\">" + url + "</a>" : url;
    text.remove_prefix(end);
  }
  out += HtmlEscape(text);
  return out;
}

}  // namespace

void AppendLookupJson(std::string& out, LookupRet ret, const data::LocationView* location) {
  static const data::LocationView empty;
  const data::LocationView& l = (ret == LookupRet::Ok && location != nullptr) ? *location : empty;
  out += ret == LookupRet::Ok             ? R"({"ret":0,"msg":"ok")"
         : ret == LookupRet::NotAnAddress ? R"({"ret":1,"msg":"not an IP address")"
                                          : R"({"ret":2,"msg":"unknown address")";
  out += R"(,"data":{"country":)";
  AppendJsonString(out, l.country);
  out += R"(,"province":)";
  AppendJsonString(out, l.province);
  out += R"(,"city":)";
  AppendJsonString(out, l.city);
  out += R"(,"isp":)";
  AppendJsonString(out, l.isp);
  out += R"(,"asn":)";
  AppendJsonUint(out, l.asn);
  out += R"(,"as_name":)";
  AppendJsonString(out, l.as_name);
  out += "}}";
}

std::string LookupJson(LookupRet ret, const data::Location* location) {
  std::string out;
  if (location == nullptr) {
    AppendLookupJson(out, ret, nullptr);
  } else {
    const data::LocationView view{location->country, location->province, location->city,
                                  location->isp,     location->asn,      location->as_name};
    AppendLookupJson(out, ret, &view);
  }
  return out;
}

std::string IsoTime(std::uint32_t unixSeconds) {
  if (unixSeconds == 0) return "";
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<SourceAge> OldestSource(const std::vector<data::Source>& sources,
                                      std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  std::optional<SourceAge> oldest;
  sys_days oldestDay{};
  for (const auto& s : sources) {
    int y = 0;
    unsigned m = 0, d = 0;
    char tail = 0;
    if (s.date.size() != 10 || std::sscanf(s.date.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) continue;
    const year_month_day ymd{year{y}, month{m}, day{d}};
    if (!ymd.ok()) continue;
    const sys_days day = ymd;
    if (oldest && day >= oldestDay) continue;
    oldestDay = day;
    oldest = SourceAge{s.name, s.date, 0};
  }
  if (oldest) oldest->days = floor<days>(now - oldestDay).count();
  return oldest;
}

std::string VersionJson(const VersionInfo& info, std::chrono::system_clock::time_point now) {
  const std::uint32_t newest = info.createdV4 > info.createdV6 ? info.createdV4 : info.createdV6;
  json j = {{"version", info.version},
            {"build_time", IsoTime(newest)},
            {"data", {{"ipv4", IsoTime(info.createdV4)}, {"ipv6", IsoTime(info.createdV6)}}},
            {"sources", sourcesJson(info.sources)},
            {"oldest_source", nullptr}};
  if (const auto oldest = OldestSource(info.sources, now))
    j["oldest_source"] = {{"name", oldest->name}, {"date", oldest->date}, {"age_days", oldest->days}};
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
          if (c >= 0x20 || c == '\t') out.push_back(static_cast<char>(c));
          else if (c == '\n') out.push_back('\n');
      }
      ++i;
      continue;
    }
    const std::size_t n = pelkora::Utf8SequenceLength(text, i);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string ErrorPage(int status, std::string_view reason) {
  const std::string title = std::to_string(status) + " " + statusText(status);
  std::string s = pageStart(title);
  s += "<h1>" + HtmlEscape(title) + "</h1>\n<p>" + HtmlEscape(reason) + "</p>\n<p><a href=\"/\">返回首页</a></p>\n";
  s += "</body></html>\n";
  return s;
}

IndexAnswer AnswerQuery(const Route& route, const data::Database& database) {
  IndexAnswer a;
  a.text = route.queryText;
  if (!route.address || route.query.empty()) return a;
  a.address = route.query;
  a.ipv6 = !ipquery::internal::isIPv4Mapped(*route.address);
  a.isPrivate = isPrivateAddress(a.address);
  a.location = database.Lookup(*route.address);
  return a;
}

std::string IndexPage(const VersionInfo& info, const IndexAnswer& answer, std::string_view key) {
  std::string s = pageStart(answer.address.empty() ? "IP地址查询" : answer.address + " - IP地址查询");
  s += "<h1>IP地址查询</h1>\n"
       "<form method=\"get\" action=\"/\"><input name=\"q\" autofocus placeholder=\"IPv4或IPv6地址\" "
       "aria-label=\"IP地址\" value=\"";
  s += HtmlEscape(answer.text);
  s += "\"><button type=\"submit\">查询</button></form>\n";
  if (!answer.address.empty()) {
    const std::string a = HtmlEscape(answer.address);
    s += "<dl>\n<dt>地址</dt><dd><code>" + a + "</code>" + (answer.ipv6 ? "（IPv6）" : "（IPv4）") + "</dd>\n";
    if (answer.location) {
      const data::Location& l = *answer.location;
      const auto field = [&](const char* name, const std::string& value) {
        s += std::string("<dt>") + name + "</dt><dd>" +
             (value.empty() ? "<span class=\"mute\">未知</span>" : HtmlEscape(value)) + "</dd>\n";
      };
      field("国家", l.country);
      field("省份", l.province);
      field("城市", l.city);
      field("运营商", l.isp);
      if (l.asn != 0 || !l.as_name.empty()) field("AS", asText(l.asn, l.as_name));
    } else {
      s += "<dt>位置</dt><dd class=\"mute\">数据中没有这个地址。</dd>\n";
    }
    s += std::string("<dt>内网地址</dt><dd>") + (answer.isPrivate ? "是" : "否") + "</dd>\n</dl>\n";
    const std::string k = key.empty() ? "" : "?key=" + HtmlEscape(key);
    s += "<p class=\"btns\">";
    for (const pelkora::ToolInfo& t : pelkora::kTools) {
      s += "<a class=\"btn\" href=\"/" + pelkora::ToolPathSegment(t.tool, answer.ipv6) + "/" + a + k + "\">" +
           std::string(t.button) + "</a>";
    }
    s += "</p>\n";
    s += "<p><a href=\"/api/ip/" + a + "\">JSON</a></p>\n";
  } else if (!answer.text.empty()) {
    s += "<p class=\"bad\">“" + HtmlEscape(answer.text) +
         "”不是IP地址。请输入IPv4地址（如 223.5.5.5）或IPv6地址（如 2400:3200::1）。</p>\n";
  }
  // The sources' attributions stay in view, as their licences ask; the
  // rest of what is known of them is folded away.
  s += "<footer>";
  for (const auto& src : info.sources) {
    if (!src.attribution.empty()) s += "<p>" + LinkedText(src.attribution) + "</p>\n";
  }
  s += "<details><summary>数据来源与许可</summary>\n"
       "<table><tr><th>数据</th><th>版本</th><th>日期</th><th>许可</th></tr>\n";
  for (const auto& src : info.sources) {
    s += "<tr><td>" + HtmlEscape(src.name) + "</td><td>" + HtmlEscape(src.version) + "</td><td>" +
         HtmlEscape(src.date) + "</td><td>" + HtmlEscape(src.licence) + "</td></tr>\n";
  }
  s += "</table>\n<p>IPv4数据生成于 " + HtmlEscape(IsoTime(info.createdV4)) + "，IPv6数据生成于 " +
       HtmlEscape(IsoTime(info.createdV6)) + "。</p></details>\n";
  if (const auto oldest = OldestSource(info.sources, std::chrono::system_clock::now())) {
    s += "<p>最旧的数据来源：" + HtmlEscape(oldest->name) + "，发布于 " + HtmlEscape(oldest->date) + "，已有 " +
         std::to_string(oldest->days) + " 天。</p>\n";
  }
  s += "<p>pelkora-service " + HtmlEscape(info.version) + "</p></footer>\n</body></html>\n";
  return s;
}

void AppendLookupReply(std::string& out, const data::Database& database, const std::optional<Address16>& address) {
  if (!address) {
    AppendLookupJson(out, LookupRet::NotAnAddress, nullptr);
  } else if (const auto location = database.LookupView(*address)) {
    AppendLookupJson(out, LookupRet::Ok, &*location);
  } else {
    AppendLookupJson(out, LookupRet::Unknown, nullptr);
  }
}

void AppendLookupListReply(std::string& out, const data::Database& database,
                           const std::vector<std::optional<Address16>>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    AppendLookupReply(out, database, list[i]);
  }
  out += ']';
}

std::string ConfirmPage(const tools::ToolRequest& request, std::string_view key) {
  const std::string path = "/" + pelkora::ToolPathSegment(request.tool, request.ipv6) + "/" + request.address;
  std::string what = std::string(toolName(request.tool)) + " " + request.address;
  if (request.tool == tools::Tool::Tcping) what += " 端口 " + std::to_string(request.port);
  std::string s = pageStart("确认运行 " + what);
  s += "<h1>确认运行 " + HtmlEscape(what) + "</h1>\n";
  s += "<p>要对 <strong>" + HtmlEscape(request.address) + "</strong> 运行 " + std::string(toolName(request.tool)) +
       " 吗？</p>\n<p>这个请求可能来自别的网页，所以没有直接运行。只有你自己想运行时，才按下面的按钮。</p>\n";
  s += "<form method=\"get\" action=\"" + HtmlEscape(path) + "\">";
  if (request.tool == tools::Tool::Tcping) {
    s += "<input type=\"hidden\" name=\"port\" value=\"" + std::to_string(request.port) + "\">";
  }
  s += "<input type=\"hidden\" name=\"key\" value=\"" + HtmlEscape(key) + "\">";
  s += "<button type=\"submit\">运行 " + std::string(toolName(request.tool)) + "</button></form>\n";
  s += "<p><a href=\"/\">返回首页</a></p>\n</body></html>\n";
  return s;
}

// ---- tool pages --------------------------------------------------------

ToolPage::ToolPage(tools::ToolRequest request, Locate locate)
    : request_(std::move(request)), locate_(std::move(locate)), nextSeq_(kFirstSeq) {}

double ToolPage::BarPercent(double ms) {
  // Six decades, 0.01 ms to 10 s: loopback and the other side of the world
  // both get a bar that can be told apart, and a row's bar never changes
  // once it is sent.
  if (!(ms > 0.01)) return 1.0;
  const double p = (std::log10(ms) + 2.0) / 6.0 * 100.0;
  return std::clamp(p, 1.0, 100.0);
}

std::string ToolPage::Head() {
  std::string title = std::string(toolName(request_.tool)) + " " + request_.address;
  if (request_.tool == tools::Tool::Tcping) title += " 端口 " + std::to_string(request_.port);
  std::string s = pageStart(title);
  s += "<h1>" + HtmlEscape(title) + "</h1>\n";
  // Browsers and proxies hold back the first few kilobytes of a page; this
  // comment pushes the head past them so the first rows show as they come.
  s += "<!--";
  s.append(2048, ' ');
  s += "-->\n";
  switch (request_.tool) {
    case tools::Tool::Ping:
    case tools::Tool::Tcping:
      s += request_.tool == tools::Tool::Ping ? "<p class=\"mute\">4 次回显，每次最多等 2 秒。"
                                              : "<p class=\"mute\">4 次 TCP 连接，每次最多等 2 秒。";
      s += "条长为对数刻度，每格十倍：0.01 ms 至 10 s。</p>\n"
           "<table><thead><tr><th>#</th><th>时间</th><th>延迟</th></tr></thead><tbody>\n";
      break;
    case tools::Tool::Traceroute:
      s += "<p class=\"mute\">每跳一个探测，最多 30 跳，每跳最多等 2 秒。</p>\n"
           "<table><thead><tr><th>跳</th><th>地址</th><th>时间</th><th>位置和运营商</th></tr></thead><tbody>\n";
      break;
  }
  return s;
}

std::string ToolPage::Line(std::string_view line) {
  return request_.tool == tools::Tool::Traceroute ? traceLine(line) : pingLine(line);
}

std::string ToolPage::Foot(RunEnd end) {
  std::string s = "</tbody></table>\n";
  if (end == RunEnd::Finished && request_.tool == tools::Tool::Ping && transmitted_) {
    // Echoes that got no answer at the end print no line of their own.
    const std::string rest = lostUpTo(kFirstSeq + *transmitted_);
    if (!rest.empty()) s = rest + s;
  }
  s += request_.tool == tools::Tool::Traceroute ? traceFoot() : pingFoot();
  const char* text = "";
  switch (end) {
    case RunEnd::Finished: text = "运行结束。"; break;
    case RunEnd::TimedOut: text = "运行超时，已停止。"; break;
    case RunEnd::OutputCapped: text = "输出过多，已停止。"; break;
    case RunEnd::Stopping: text = "服务正在停止，运行已中断。"; break;
    case RunEnd::Failed: text = "无法启动工具。"; break;
  }
  s += std::string("<p>") + text + "</p>\n<p><a href=\"/?q=" + HtmlEscape(request_.address) +
       "\">查询这个地址</a> · <a href=\"/\">返回首页</a></p>\n</body></html>\n";
  return s;
}

std::string ToolPage::echoRow(const Echo& echo, std::string_view note, bool error) {
  std::string number;
  if (request_.tool == tools::Tool::Tcping || !echo.seq) {
    number = std::to_string(++count_);
  } else {
    ++count_;
    number = std::to_string(*echo.seq);
  }
  std::string s;
  if (echo.ms) {
    char width[32];
    std::snprintf(width, sizeof width, "%.1f", BarPercent(*echo.ms));
    s = "<tr class=\"ok\"><td class=\"n\">" + number + "</td><td class=\"t\">" + formatMs(*echo.ms) +
        "</td><td class=\"bar\"><i style=\"width:" + width + "%\"></i>";
    if (!note.empty()) s += "<small>" + HtmlEscape(note) + "</small>";
    s += "</td></tr>\n";
  } else {
    s = std::string("<tr class=\"") + (error ? "err" : "lost") + "\"><td class=\"n\">" + number +
        "</td><td class=\"t\">" + (error ? "出错" : "丢失") + "</td><td class=\"bar\"><span>" + HtmlEscape(note) +
        "</span></td></tr>\n";
  }
  echoes_.push_back(echo);
  return s;
}

std::string ToolPage::lostUpTo(int seq) {
  std::string s;
  // A wild number in a line must not make thousands of rows.
  if (seq - nextSeq_ > 64) nextSeq_ = seq - 64;
  for (; nextSeq_ < seq; ++nextSeq_) s += echoRow({nextSeq_, std::nullopt, false}, "无回应", false);
  return s;
}

std::string ToolPage::pingLine(std::string_view line) {
  const tools::PingLine p =
      request_.tool == tools::Tool::Tcping ? tools::ParseTcpingLine(line) : tools::ParsePingLine(line);
  using K = tools::PingLine::Kind;
  std::string s;
  switch (p.kind) {
    case K::Header:
    case K::StatsHeader:
      return "";
    case K::Stats:
      transmitted_ = p.transmitted;
      received_ = p.received;
      lossPercent_ = p.lossPercent;
      return "";
    case K::Rtt:
      min_ = p.min;
      avg_ = p.avg;
      max_ = p.max;
      mdev_ = p.mdev;
      return "";
    case K::Reply:
      if (p.duplicate) return echoRow({p.seq, p.ms, true}, "重复的回复", false);
      if (p.seq) {
        s = lostUpTo(*p.seq);
        nextSeq_ = std::max(nextSeq_, *p.seq + 1);
      }
      return s + echoRow({p.seq, p.ms, false}, "", false);
    case K::Lost:
    case K::Error: {
      if (p.seq) {
        if (*p.seq < nextSeq_) return "";  // already shown as lost
        s = lostUpTo(*p.seq);
        nextSeq_ = *p.seq + 1;
      }
      std::string note = p.kind == K::Lost ? (p.reason.empty() ? std::string("无回应") : p.reason) : p.reason;
      if (p.kind == K::Error && !p.from.empty() && request_.tool == tools::Tool::Ping) note = p.from + ": " + note;
      return s + echoRow({p.seq, std::nullopt, false}, note, p.kind == K::Error);
    }
    case K::Unknown:
      break;
  }
  return rawRow(line, 3);
}

std::string ToolPage::traceLine(std::string_view line) {
  const tools::TraceLine t = tools::ParseTraceLine(line);
  if (t.kind == tools::TraceLine::Kind::Header) return "";
  if (t.kind == tools::TraceLine::Kind::Unknown) return rawRow(line, 4);

  std::vector<std::string> addresses;  // distinct, in order
  for (const auto& probe : t.probes) {
    if (!probe.address.empty() && std::find(addresses.begin(), addresses.end(), probe.address) == addresses.end()) {
      addresses.push_back(probe.address);
    }
  }
  std::string times;
  for (const auto& probe : t.probes) {
    if (!times.empty()) times += "<br>";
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
  HopSeen seen;
  seen.number = t.number != 0 ? t.number : lastHop_;
  for (const auto& address : addresses) {
    if (!shown.empty()) shown += "<br>";
    shown += HtmlEscape(address);
    if (!where.empty()) where += "<br>";
    // A link-local hop may carry its zone ("fe80::1%en0", macOS).
    const std::string bare = address.substr(0, address.find('%'));
    std::optional<data::LocationView> located;
    if (const auto parsed = ipquery::internal::parseAddress(bare); parsed && locate_) located = locate_(*parsed);
    const bool isPrivate = isInsideHop(bare, located);
    std::string place;
    std::string op;
    std::string country;
    std::string isp;
    if (isPrivate) {
      place = "内网";
    } else {
      if (const auto& l = located) {
        place = placeText(l->country, l->province, l->city);
        op = std::string(l->isp);
        if (l->asn != 0 || !l->as_name.empty()) {
          op += op.empty() ? "" : " · ";
          op += asText(l->asn, l->as_name);
        }
        country = std::string(l->country);
        isp = !l->isp.empty() ? std::string(l->isp) : std::string(l->as_name);
      }
    }
    where += place.empty() ? "<span class=\"mute\">未知</span>" : HtmlEscape(place);
    if (!op.empty()) where += "<small>" + HtmlEscape(op) + "</small>";
    if (seen.address.empty()) {
      seen.address = address;
      seen.country = country;
      seen.isp = isp;
      seen.isPrivate = isPrivate;
    }
    if (address == request_.address) reached_ = true;
  }
  if (addresses.empty()) {
    shown = "*";
    where = "<span class=\"mute\">无响应</span>";
  }
  if (t.number != 0) lastHop_ = t.number;
  hops_.push_back(seen);
  return "<tr><td class=\"n\">" + (t.number != 0 ? std::to_string(t.number) : std::string()) + "</td><td class=\"a\">" +
         shown + "</td><td class=\"t\">" + times + "</td><td class=\"l\">" + where + "</td></tr>\n";
}

std::string ToolPage::traceFoot() {
  std::vector<std::string> countries;
  std::vector<std::string> operators;
  for (const auto& hop : hops_) {
    if (hop.isPrivate) continue;
    if (!hop.country.empty() && (countries.empty() || countries.back() != hop.country)) {
      countries.push_back(hop.country);
    }
    if (!hop.isp.empty() && (operators.empty() || operators.back() != hop.isp)) operators.push_back(hop.isp);
  }
  const auto path = [](const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : " → ") + HtmlEscape(n);
    return s.empty() ? std::string("<span class=\"mute\">未知</span>") : s;
  };
  std::string s = "<h2>路由小结</h2>\n<p class=\"route\">共 " + std::to_string(lastHop_) + " 跳，" +
                  (reached_ ? "到达目标。" : "<span class=\"bad\">未到达目标。</span>") + "</p>\n";
  s += "<dl><dt>途经国家和地区</dt><dd>" + path(countries) + "</dd>\n<dt>途经运营商</dt><dd>" + path(operators) +
       "</dd></dl>\n";
  return s;
}

std::string ToolPage::pingFoot() {
  std::vector<double> times;
  int rows = 0;
  for (const auto& e : echoes_) {
    if (e.duplicate) continue;
    ++rows;
    if (e.ms) times.push_back(*e.ms);
  }
  const int sent = transmitted_.value_or(rows);
  const int got = received_.value_or(static_cast<int>(times.size()));
  double loss = 0;
  if (lossPercent_) {
    loss = *lossPercent_;
  } else if (sent > 0) {
    loss = 100.0 * (sent - got) / sent;
  }
  std::optional<double> lo = min_, mid = avg_, hi = max_, dev = mdev_;
  if (!times.empty() && (!lo || !dev)) {
    double sum = 0, sq = 0;
    for (const double t : times) sum += t, sq += t * t;
    const double n = static_cast<double>(times.size());
    if (!lo) {
      lo = *std::min_element(times.begin(), times.end());
      hi = *std::max_element(times.begin(), times.end());
      mid = sum / n;
    }
    // mdev as ping computes it: the standard deviation of the times.
    dev = std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
  }
  const auto item = [](const std::string& value, const char* name) {
    return "<div><b>" + value + "</b><span>" + name + "</span></div>";
  };
  const auto ms = [](const std::optional<double>& v) { return v ? formatMs(*v) : std::string("–"); };
  char lossText[32];
  std::snprintf(lossText, sizeof lossText, "%.0f%%", loss);
  std::string s = "<h2>小结</h2>\n<div class=\"sum\">";
  s += item(std::to_string(sent), "发送");
  s += item(std::to_string(got), "收到");
  s += item(lossText, "丢失");
  s += item(ms(lo), "最小");
  s += item(ms(mid), "平均");
  s += item(ms(hi), "最大");
  s += item(ms(dev), "抖动 mdev");
  s += "</div>\n";
  std::vector<std::optional<double>> series;
  for (const auto& e : echoes_) {
    if (!e.duplicate) series.push_back(e.ms);
  }
  s += chartSvg(series);
  return s;
}

const std::vector<std::pair<std::string, std::string>>& SecurityHeaders() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
  };
  return headers;
}

std::string LogLine(std::string_view method, std::string_view path, int status, std::uint64_t bytes,
                    std::chrono::microseconds duration) {
  bool token = !method.empty() && method.size() <= 16;
  for (const char c : method) token = token && c >= 'A' && c <= 'Z';
  std::string s = token ? std::string(method) : std::string("-");
  char tail[96];
  std::snprintf(tail, sizeof tail, " %d %llu %.3fms", status, static_cast<unsigned long long>(bytes),
                static_cast<double>(duration.count()) / 1000.0);
  s += ' ';
  s += path;
  s += tail;
  return s;
}

}  // namespace service::http
