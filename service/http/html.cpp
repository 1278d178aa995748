// SPDX-License-Identifier: Apache-2.0
#include "service/http/html.h"

#include "common/text.h"
#include "common/utf8.h"

namespace service::http {
namespace {

const char* statusText(int status) {
  switch (status) {
    case 303: return "请看别处";
    case 400: return "请求有误";
    case 403: return "不允许的目标";
    case 404: return "找不到页面";
    case 405: return "不支持的请求方法";
    case 413: return "请求太大";
    case 414: return "地址太长";
    case 421: return "主机名不对";
    case 431: return "请求头太大";
    case 429: return "请求太多";
    case 422: return "主机名没有地址";
    case 502: return "域名解析失败";
    case 503: return "服务正在停止";
    default: return "服务器出错";
  }
}

}  // namespace

std::string PageStart(std::string_view title) {
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>";
  s += HtmlEscape(title);
  s += "</title><style>";
  s += kPageStyle;
  s += "</style></head><body>\n";
  return s;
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
          if (c >= 0x20 || c == '\t')
            out.push_back(static_cast<char>(c));
          else if (c == '\n')
            out.push_back('\n');
      }
      ++i;
      continue;
    }
    const std::size_t n = pelkora::Utf8SequenceLength(text, i);
    if (n == 0) {
      out += pelkora::kReplacementCharacter;  // one for each byte, as ValidUtf8 does
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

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

std::string ErrorPage(int status, std::string_view reason, std::string_view instead) {
  const std::string title = std::to_string(status) + " " + statusText(status);
  std::string s = PageStart(title);
  s += "<h1>" + HtmlEscape(title) + "</h1>\n<p>" + HtmlEscape(reason) + "</p>\n";
  if (!instead.empty()) s += "<p><a href=\"" + HtmlEscape(instead) + "\">打开 " + HtmlEscape(instead) + "</a></p>\n";
  s += "<p><a href=\"/\">返回首页</a></p>\n";
  s += "</body></html>\n";
  return s;
}

}  // namespace service::http
