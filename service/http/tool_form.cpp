// SPDX-License-Identifier: Apache-2.0
#include "service/http/tool_form.h"

#include "common/tool_table.h"
#include "service/http/html.h"

namespace service::http {
namespace {

using tools::Option;
using tools::Range;

// Builds the HTML of a tool page's option form as one string. ToolForm walks the tool's options
// side by side with their field names and current values, and passes each to the helper that
// writes its kind of input. The helpers insert what they are given as it stands, so ToolForm
// escapes the values before it calls them.
std::string numberField(std::string_view label, std::string_view name, Range range, const std::string& value) {
  return "<label>" + std::string(label) + "<input type=\"number\" name=\"" + std::string(name) + "\" min=\"" +
         std::to_string(range.min) + "\" max=\"" + std::to_string(range.max) + "\" step=\"1\" value=\"" + value +
         "\" required></label>";
}

// The bounds come in milliseconds and are shown in seconds. With step "any" the browser accepts
// fractions such as 0.25, which a whole-number step would refuse.
std::string secondsField(std::string_view name, Range ms, const std::string& value) {
  return "<label>间隔（秒）<input type=\"number\" name=\"" + std::string(name) + "\" min=\"" +
         tools::SecondsText(std::chrono::milliseconds(ms.min)) + "\" max=\"" +
         tools::SecondsText(std::chrono::milliseconds(ms.max)) + "\" step=\"any\" value=\"" + value +
         "\" required></label>";
}

std::string protocolField(tools::Protocol now) {
  std::string s = "<label>协议<select name=\"protocol\">";
  for (const auto& [value, protocol] :
       {std::pair{"udp", tools::Protocol::Udp}, std::pair{"icmp", tools::Protocol::Icmp},
        std::pair{"tcp", tools::Protocol::Tcp}}) {
    s += std::string("<option value=\"") + value + "\"" + (protocol == now ? " selected" : "") + ">" +
         std::string(tools::ProtocolName(protocol)) + "</option>";
  }
  return s + "</select></label>";
}

}  // namespace

std::string ToolForm(const tools::ToolRequest& request, const tools::OptionBounds& bounds, std::string_view key) {
  const std::string path = "/" + pelkora::ToolPathSegment(request.tool, request.ipv6) + "/" + request.address;
  std::string s = "<form class=\"opts\" method=\"get\" action=\"" + HtmlEscape(path) + "\">";
  const bool mtr = request.tool == tools::Tool::Mtr;
  const auto options = tools::OptionsOf(request.tool);
  // The two lists are joined by index alone, so they must match in order and length; fields[i] is
  // read without a check.
  const auto fields = tools::OptionFields(request.tool, request.options);  // in the same order
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string_view name = fields[i].first;
    const std::string value = HtmlEscape(fields[i].second);
    switch (options[i]) {
      case Option::Count: s += numberField("次数", name, bounds.count, value); break;
      // mtr's interval has bounds of its own, apart from those of the other tools.
      case Option::Interval: s += secondsField(name, mtr ? bounds.roundInterval : bounds.pingInterval, value); break;
      case Option::Size:
        s += numberField("大小（字节）", name, request.ipv6 ? bounds.sizeV6 : bounds.sizeV4, value);
        break;
      case Option::Port:
        // The port's range is fixed here and does not come from the service's bounds.
        s += numberField(request.tool == tools::Tool::Tcping ? "端口" : "TCP 端口", name, Range{1, 65535}, value);
        break;
      case Option::Protocol: s += protocolField(request.options.protocol); break;
      case Option::Probes: s += numberField("每跳探测", name, bounds.probes, value); break;
      case Option::Rounds: s += numberField("轮数", name, bounds.rounds, value); break;
    }
  }
  // The key has to be a field: on a GET submit the browser replaces the action's query with the
  // form's fields, so a key put in the action's address would be lost.
  if (!key.empty()) s += "<input type=\"hidden\" name=\"key\" value=\"" + HtmlEscape(key) + "\">";
  s += "<button type=\"submit\">重新运行</button></form>\n";
  return s;
}

}  // namespace service::http
