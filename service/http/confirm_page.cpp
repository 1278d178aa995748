// SPDX-License-Identifier: Apache-2.0
#include "service/http/confirm_page.h"

#include "common/tool_table.h"
#include "service/http/html.h"

namespace service::http {
namespace {

std::string_view toolName(tools::Tool tool) { return pelkora::InfoOf(tool).name; }

}  // namespace

std::string ConfirmPage(const tools::ToolRequest& request, std::string_view key) {
  std::string path = "/";
  // The path stays unescaped here and is escaped once, where it goes into the form's action.
  path.append(pelkora::ToolPathSegment(request.tool, request.ipv6)).append("/").append(request.address);
  std::string what = std::string(toolName(request.tool)) + " " + request.address + "（" +
                     tools::OptionsSummary(request.tool, request.options) + "）";
  std::string s = PageStart("确认运行 " + what);
  s += "<h1>确认运行 " + HtmlEscape(what) + "</h1>\n";
  s += "<p>要对 <strong>" + HtmlEscape(request.address) + "</strong> 运行 " + std::string(toolName(request.tool)) +
       " 吗？</p>\n<p>这个请求可能来自别的网页，所以没有直接运行。只有你自己想运行时，才按下面的按钮。</p>\n";
  // A GET form replaces any query in its action with its own fields, so the options and the key
  // have to travel as hidden inputs.
  s += "<form method=\"get\" action=\"" + HtmlEscape(path) + "\">";
  // The run as asked for: every option in force.
  for (const auto& [name, value] : tools::OptionFields(request.tool, request.options)) {
    // The values are escaped because they stand inside a quoted attribute; the names are written
    // as they are.
    s += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + HtmlEscape(value) + "\">";
  }
  // Becomes the `key` query parameter that CheckToolRun compares with the guard's key; without it
  // the click would only lead to this page again.
  s += "<input type=\"hidden\" name=\"key\" value=\"" + HtmlEscape(key) + "\">";
  s += "<button type=\"submit\">运行 " + std::string(toolName(request.tool)) + "</button></form>\n";
  s += "<p><a href=\"/\">返回首页</a></p>\n</body></html>\n";
  return s;
}
}  // namespace service::http
