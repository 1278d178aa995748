// SPDX-License-Identifier: Apache-2.0
#include "service/http/index_page.h"

#include <chrono>

#include "common/tool_table.h"
#include "service/http/html.h"
#include "service/http/location_text.h"

namespace service::http {

IndexAnswer AnswerQuery(const Route& route, const data::Database& database) {
  IndexAnswer a;
  a.text = route.queryText;
  a.name = route.hostName;
  a.nameProblem = route.nameProblem;
  a.port = route.queryPort;
  if (!route.address || route.query.empty()) return a;
  a.address = route.query;
  a.ipv6 = !pelkora::IsIPv4Mapped(*route.address);
  a.kind = tools::Classify(*route.address);
  a.location = database.Lookup(*route.address);
  return a;
}

std::string IndexPage(const VersionInfo& info, const IndexAnswer& answer, std::string_view key) {
  const std::string shown = answer.name.empty() ? answer.address : answer.name + " (" + answer.address + ")";
  std::string s = PageStart(answer.address.empty() ? "IP地址查询" : shown + " - IP地址查询");
  s += "<h1>IP地址查询</h1>\n"
       "<form method=\"get\" action=\"/\"><input name=\"q\" autofocus placeholder=\"IPv4、IPv6地址或主机名\" "
       "aria-label=\"IP地址或主机名\" value=\"";
  s += HtmlEscape(answer.text);
  s += "\">";
  // A personal service resolves a host name only for a search that carries
  // its key: its own pages'.
  if (!key.empty()) s += "<input type=\"hidden\" name=\"key\" value=\"" + HtmlEscape(key) + "\">";
  s += "<button type=\"submit\">查询</button></form>\n";
  if (!answer.address.empty()) {
    const std::string a = HtmlEscape(answer.address);
    s += "<dl>\n";
    if (!answer.name.empty()) s += "<dt>主机名</dt><dd><code>" + HtmlEscape(answer.name) + "</code></dd>\n";
    s += "<dt>地址</dt><dd><code>" + a + "</code>" + (answer.ipv6 ? "（IPv6）" : "（IPv4）") + "</dd>\n";
    std::optional<data::LocationView> view;
    if (answer.location) {
      const data::Location& l = *answer.location;
      view = data::LocationView{l.country, l.province, l.city, l.isp, l.asn, l.as_name};
    }
    const auto parsed = pelkora::ParseAddress(answer.address);
    const std::string_view inside = InsidePlace(parsed, view);
    if (answer.kind != tools::TargetClass::Public) {
      s += "<dt>类型</dt><dd>" + std::string(tools::ClassName(answer.kind)) + "</dd>\n";
    }
    if (!inside.empty()) {
      // As on the hops: no place or operator the data might give it.
      s += "<dt>位置</dt><dd>" + std::string(inside) + "</dd>\n";
    } else if (answer.location) {
      const data::Location& l = *answer.location;
      const auto field = [&](const char* name, const std::string& value) {
        s += std::string("<dt>") + name + "</dt><dd>" +
             (value.empty() ? "<span class=\"mute\">未知</span>" : HtmlEscape(value)) + "</dd>\n";
      };
      field("国家", l.country);
      field("省份", l.province);
      field("城市", l.city);
      field("运营商", l.isp);
      if (l.asn != 0 || !l.as_name.empty()) field("AS", AsText(l.asn, l.as_name));
    } else {
      s += "<dt>位置</dt><dd class=\"mute\">数据中没有这个地址。</dd>\n";
    }
    if (parsed && inside.empty()) {
      const std::uint32_t asn = answer.location ? answer.location->asn : 0;
      if (const tools::Backbone* b = tools::FindBackbone(*parsed, asn)) {
        s += "<dt>骨干网</dt><dd>" + BackboneLabel(b) + "</dd>\n";
      } else if (const std::string_view net = tools::FindNetwork(*parsed, asn); !net.empty()) {
        s += "<dt>网络</dt><dd>" + NetworkLabel(net) + "</dd>\n";
      }
    }
    // A class of its own says more than yes or no (100.64/10 is neither).
    if (answer.kind == tools::TargetClass::Public) {
      s += std::string("<dt>内网地址</dt><dd>") + (inside.empty() ? "否" : "是") + "</dd>\n";
    }
    s += "</dl>\n";
    const std::string k = key.empty() ? "" : "key=" + HtmlEscape(key);
    // A name's tools run on the name: each page resolves it and says which
    // address it chose.
    const std::string target = answer.name.empty() ? a : HtmlEscape(answer.name);
    s += "<p class=\"btns\">";
    for (const pelkora::ToolInfo& t : pelkora::kAllTools) {
      std::string query = k;
      if (t.tool == tools::Tool::Tcping && answer.port) {
        query = "port=" + std::to_string(*answer.port) + (k.empty() ? "" : "&amp;" + k);
      }
      s.append("<a class=\"btn\" href=\"/").append(pelkora::ToolPathSegment(t.tool, answer.ipv6)).append("/");
      s.append(target).append(query.empty() ? "" : "?" + query).append("\">").append(t.button).append("</a>");
    }
    s += "</p>\n";
    s += "<p><a href=\"/api/ip/" + a + "\">JSON</a></p>\n";
  } else if (!answer.name.empty()) {
    s += "<p class=\"bad\">" + HtmlEscape(answer.nameProblem) + "</p>\n";
  } else if (!answer.text.empty()) {
    s += "<p class=\"bad\">“" + HtmlEscape(answer.text) +
         "”不是IP地址或主机名。请输入IPv4地址（如 223.5.5.5）、IPv6地址（如 2400:3200::1）或主机名（如 "
         "www.example.cn）。</p>\n";
  }
  // The sources' attributions stay in view, as their licences ask; the
  // rest of what is known of them is folded away.
  s += "<footer>";
  for (const auto& src : info.sources) {
    if (!src.attribution.empty()) s += "<p>" + LinkedText(src.attribution) + "</p>\n";
  }
  s += "<details><summary>数据来源与许可</summary>\n"
       "<table><tr><th>数据</th><th>版本</th><th>发布日期</th><th>数据日期</th><th>许可</th></tr>\n";
  for (const auto& src : info.sources) {
    s += "<tr><td>" + HtmlEscape(src.name) + "</td><td>" + HtmlEscape(src.version) + "</td><td>" +
         HtmlEscape(src.date) + "</td><td>" + HtmlEscape(src.data_date.empty() ? src.date : src.data_date) +
         "</td><td>" + HtmlEscape(src.licence) + "</td></tr>\n";
  }
  s += "</table>\n<p>IPv4数据生成于 " + HtmlEscape(IsoTime(info.createdV4)) + "，IPv6数据生成于 " +
       HtmlEscape(IsoTime(info.createdV6)) + "。</p></details>\n";
  if (const auto oldest = OldestSource(info.sources, std::chrono::system_clock::now())) {
    // Its age is the data's: a package may hold records much older than itself.
    s += "<p>最旧的数据来源：" + HtmlEscape(oldest->name);
    if (oldest->date == oldest->packageDate) {
      s += "，发布于 " + HtmlEscape(oldest->date);
    } else {
      s += "，数据生成于 " + HtmlEscape(oldest->date) + "（" + HtmlEscape(oldest->packageDate) + " 发布）";
    }
    s += "，已有 " + std::to_string(oldest->days) + " 天。</p>\n";
  }
  s += "<p>pelkora-service " + HtmlEscape(info.version) + "</p></footer>\n</body></html>\n";
  return s;
}
}  // namespace service::http
