// SPDX-License-Identifier: Apache-2.0
#include "service/http/pages.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace service::http {
namespace {

using nlohmann::json;

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:2em;max-width:60em;color:#222}"
    "pre{background:#f4f4f4;padding:1em;white-space:pre-wrap;word-break:break-all}"
    "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.3em .6em;text-align:left}"
    "footer{margin-top:2em;color:#666;font-size:.9em}";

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

const char* toolName(tools::Tool tool) {
  switch (tool) {
    case tools::Tool::Ping: return "Ping";
    case tools::Tool::Tcping: return "Tcping";
    case tools::Tool::Traceroute: return "Traceroute";
  }
  return "";
}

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

// The length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  std::size_t n = 0;
  unsigned min = 0;
  unsigned cp = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, min = 0x80, cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, min = 0x800, cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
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

std::string LookupJson(LookupRet ret, const data::Location* location) {
  static const data::Location empty;
  const data::Location& l = (ret == LookupRet::Ok && location != nullptr) ? *location : empty;
  const char* msg = ret == LookupRet::Ok ? "ok" : ret == LookupRet::NotAnAddress ? "not an IP address" : "unknown address";
  json j = {{"ret", static_cast<int>(ret)},
            {"msg", msg},
            {"data",
             {{"country", l.country},
              {"province", l.province},
              {"city", l.city},
              {"isp", l.isp},
              {"asn", l.asn},
              {"as_name", l.as_name}}}};
  // Bad UTF-8 in a data file must not fail the reply.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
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
    const std::size_t n = utf8Length(text, i);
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

std::string IndexPage(const VersionInfo& info, std::string_view query, std::string_view key) {
  std::string s = pageStart("IP地址查询");
  s += "<h1>IP地址查询</h1>\n"
       "<form method=\"get\" action=\"/\"><input name=\"q\" size=\"40\" placeholder=\"IPv4或IPv6地址\" value=\"";
  s += HtmlEscape(query);
  s += "\"> <button type=\"submit\">查询</button></form>\n";
  if (!query.empty()) {
    const std::string a = HtmlEscape(query);
    const bool v6 = query.find(':') != std::string_view::npos;
    const std::string suffix = v6 ? "_ipv6/" : "/";
    s += "<ul>\n<li><a href=\"/api/ip/" + a + "\">位置（JSON）</a></li>\n";
    const std::string k = key.empty() ? "" : "?key=" + HtmlEscape(key);
    s += "<li><a href=\"/ping" + suffix + a + k + "\">Ping</a></li>\n";
    s += "<li><a href=\"/tcping" + suffix + a + k + "\">Tcping</a></li>\n";
    s += "<li><a href=\"/traceroute" + suffix + a + k + "\">Traceroute</a></li>\n</ul>\n";
  }
  s += "<h2>数据来源</h2>\n<table><tr><th>数据</th><th>版本</th><th>日期</th><th>许可</th><th>署名</th></tr>\n";
  for (const auto& src : info.sources) {
    s += "<tr><td>" + HtmlEscape(src.name) + "</td><td>" + HtmlEscape(src.version) + "</td><td>" +
         HtmlEscape(src.date) + "</td><td>" + HtmlEscape(src.licence) + "</td><td>" + LinkedText(src.attribution) +
         "</td></tr>\n";
  }
  s += "</table>\n<p>IPv4数据生成于 " + HtmlEscape(IsoTime(info.createdV4)) + "，IPv6数据生成于 " +
       HtmlEscape(IsoTime(info.createdV6)) + "。</p>\n";
  if (const auto oldest = OldestSource(info.sources, std::chrono::system_clock::now())) {
    s += "<p>最旧的数据来源：" + HtmlEscape(oldest->name) + "，发布于 " + HtmlEscape(oldest->date) + "，已有 " +
         std::to_string(oldest->days) + " 天。</p>\n";
  }
  s += "<footer>pelkora-service " + HtmlEscape(info.version) + "</footer>\n</body></html>\n";
  return s;
}

std::string ConfirmPage(const tools::ToolRequest& request, std::string_view key) {
  std::string path = request.tool == tools::Tool::Ping     ? "/ping"
                     : request.tool == tools::Tool::Tcping ? "/tcping"
                                                           : "/traceroute";
  if (request.ipv6) path += "_ipv6";
  path += "/" + request.address;
  std::string what = std::string(toolName(request.tool)) + " " + request.address;
  if (request.tool == tools::Tool::Tcping) what += " 端口 " + std::to_string(request.port);
  std::string s = pageStart("确认运行 " + what);
  s += "<h1>确认运行 " + HtmlEscape(what) + "</h1>\n";
  s += "<p>要对 <strong>" + HtmlEscape(request.address) + "</strong> 运行 " + toolName(request.tool) +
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

std::string ToolPageHead(const tools::ToolRequest& request) {
  std::string title = std::string(toolName(request.tool)) + " " + request.address;
  if (request.tool == tools::Tool::Tcping) title += " 端口 " + std::to_string(request.port);
  std::string s = pageStart(title);
  s += "<h1>" + HtmlEscape(title) + "</h1>\n";
  // Browsers and proxies hold back the first few kilobytes of a page; this
  // comment pushes the head past them so the first lines show as they come.
  s += "<!--";
  s.append(2048, ' ');
  s += "-->\n<pre>";
  return s;
}

std::string ToolPageLine(std::string_view line) { return HtmlEscape(line) + "\n"; }

std::string ToolPageFoot(RunEnd end) {
  const char* text = "";
  switch (end) {
    case RunEnd::Finished: text = "运行结束。"; break;
    case RunEnd::TimedOut: text = "运行超时，已停止。"; break;
    case RunEnd::OutputCapped: text = "输出过多，已停止。"; break;
    case RunEnd::Stopping: text = "服务正在停止，运行已中断。"; break;
    case RunEnd::Failed: text = "无法启动工具。"; break;
  }
  return std::string("</pre>\n<p>") + text + "</p>\n<p><a href=\"/\">返回首页</a></p>\n</body></html>\n";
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
