// SPDX-License-Identifier: Apache-2.0
#include "service/http/routes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "service/http/target_text.h"

namespace service::http {
namespace {

using pelkora::Address16;

// The tool page a path names, "/ping/X" or "/ping_ipv6/X": which tool, the
// family its path asks for, the path up to X, and X.
struct ToolPath {
  const pelkora::ToolInfo* info = nullptr;
  bool ipv6 = false;
  std::string_view prefix;
  std::string_view rest;
};

std::optional<ToolPath> matchToolPath(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  for (const pelkora::ToolInfo& t : pelkora::kAllTools) {
    std::string_view rest = path.substr(1);
    if (!rest.starts_with(t.path)) continue;
    rest.remove_prefix(t.path.size());
    const bool ipv6 = rest.starts_with(pelkora::kIPv6PathSuffix);
    if (ipv6) rest.remove_prefix(pelkora::kIPv6PathSuffix.size());
    if (!rest.starts_with('/')) continue;
    rest.remove_prefix(1);
    return ToolPath{&t, ipv6, path.substr(0, path.size() - rest.size()), rest};
  }
  return std::nullopt;
}

constexpr std::string_view kLookupPrefix = "/api/ip/";

std::optional<std::string_view> queryValue(std::string_view query, std::string_view key) {
  return tools::QueryValue(query, key);
}

// The search box sends its value form-encoded ("::1" arrives as "%3A%3A1"):
// decoded here, and only here, before the strict parse.
std::optional<std::string> formDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = pelkora::HexDigitValue(text[i + 1]);
      const int lo = pelkora::HexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Surrounding white space a pasted address often carries.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) {
  return queryValue(query, key);
}

std::string LogSafe(std::string_view text, std::size_t max) {
  std::string out;
  const bool cut = text.size() > max;
  if (cut) text = text.substr(0, max);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out.push_back(ch);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (cut) out += "...";
  return out;
}

namespace {

constexpr std::string_view kListPath = "/api/ips";

// Whether `t` is a number by JSON's grammar.
bool jsonNumber(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The JSON text with every number written 0. A number is never an address,
// but one past a double's range (1e400) is a valid JSON number the parser
// refuses; as 0 it is an item like any other that is not a string.
std::string numbersAsZero(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (c == '"') {
      const std::size_t from = i++;
      while (i < json.size() && json[i] != '"') i += json[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, json.size());
      out.append(json.substr(from, i - from));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t from = i;
      while (i < json.size() && std::string_view("+-.0123456789eE").find(json[i]) != std::string_view::npos) ++i;
      const std::string_view token = json.substr(from, i - from);
      if (jsonNumber(token)) {
        out += '0';
      } else {
        out.append(token);
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The items of a POST /api/ips body into route.list; false (with the
// reason) when the body is not a list or holds too many.
bool ReadListBody(std::string_view body, Route& route) {
  const auto tooMany = [&route] {
    route.reason = "一次最多查询100个地址。";
    route.list.clear();
    return false;
  };
  const std::string_view trimmed = trimSpace(body);
  if (!trimmed.empty() && trimmed.front() == '[') {
    const auto doc = nlohmann::json::parse(numbersAsZero(trimmed), nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
      route.reason = "请求体应是每行一个IP地址，或一个由字符串组成的JSON数组。";
      return false;
    }
    if (doc.size() > kMaxLookupList) return tooMany();
    for (const auto& item : doc) {
      const std::string* text = item.get_ptr<const std::string*>();
      route.list.push_back(text != nullptr ? pelkora::ParseAddress(trimSpace(*text)) : std::nullopt);
    }
    return true;
  }
  for (std::string_view rest = body; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimSpace(line);
    if (line.empty()) continue;
    if (route.list.size() == kMaxLookupList) return tooMany();
    route.list.push_back(pelkora::ParseAddress(line));
  }
  return true;
}

// The search box's text: an address, a host name (resolved by the
// session), either with a port, or a list for the batch answer.
void ReadQueryTarget(std::string_view text, Route& route) {
  const TargetText t = ParseTargetText(text);
  switch (t.kind) {
    case TargetText::Kind::Address:
      route.address = t.address;
      route.query = pelkora::AddressText(*t.address);
      route.queryPort = t.port;
      return;
    case TargetText::Kind::Name:
      route.hostName = t.name;
      route.queryPort = t.port;
      return;
    case TargetText::Kind::List: {
      if (t.items.size() > kMaxLookupList) {
        route.kind = RouteKind::BadRequest;
        route.reason = "一次最多查询100个地址。";
        return;
      }
      route.kind = RouteKind::SeeOther;
      route.location = std::string(kListPath) + "?list=";
      for (std::size_t i = 0; i < t.items.size(); ++i) {
        if (i > 0) route.location += ',';
        for (const char c : t.items[i]) {
          const auto u = static_cast<unsigned char>(c);
          if (pelkora::IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
              c == ':') {
            route.location.push_back(c);
          } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", u);
            route.location += buf;
          }
        }
      }
      return;
    }
    case TargetText::Kind::Invalid: return;
  }
}

}  // namespace

Route Resolve(std::string_view method, std::string_view target, std::string_view body,
              const tools::OptionBounds& bounds) {
  Route route;
  route.fullLogPath = LogSafe(target);
  route.logPath = route.fullLogPath;
  const std::string_view targetPath = target.substr(0, target.find('?'));
  if (method == "POST" && targetPath == kListPath) {
    route.logPath = std::string(kListPath);
    route.fullLogPath = LogSafe(targetPath);
    route.kind = ReadListBody(body, route) ? RouteKind::LookupList : RouteKind::BadRequest;
    return route;
  }
  if (method != "GET" && method != "HEAD") {
    route.kind = RouteKind::MethodNotAllowed;
    route.allowsPost = targetPath == kListPath;
    return route;
  }
  route.head = method == "HEAD";
  // A list of addresses has room for a hundred of the longest.
  if (target.size() > (targetPath == kListPath ? kMaxListTarget : kMaxTarget)) {
    route.kind = RouteKind::UriTooLong;
    route.logPath = LogSafe(target, 40);
    return route;
  }
  const std::size_t qmark = target.find('?');
  const std::string_view path = target.substr(0, qmark);
  const std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);

  if (path == "/healthz") {
    route.kind = RouteKind::Healthz;
    return route;
  }
  if (path == "/api/version") {
    route.kind = RouteKind::Version;
    return route;
  }
  if (path == "/") {
    route.kind = RouteKind::Index;
    if (const auto q = queryValue(query, "q")) {
      route.logPath = "/?q=<address>";
      if (const auto decoded = formDecode(*q)) {
        route.queryText = std::string(trimSpace(*decoded).substr(0, 200));
        ReadQueryTarget(*decoded, route);
      }
    }
    return route;
  }
  if (path == kListPath) {
    route.logPath = "/api/ips?list=<addresses>";
    const auto list = queryValue(query, "list");
    const auto decoded = list ? formDecode(*list) : std::nullopt;
    if (!decoded) {
      route.kind = RouteKind::BadRequest;
      route.reason = "需要参数 list：用逗号分隔的IP地址。";
      return route;
    }
    // An empty list asks for nothing; "a,,b" has an empty item, which is
    // not an address.
    std::string_view rest = *decoded;
    while (!decoded->empty()) {
      if (route.list.size() == kMaxLookupList) {
        route.kind = RouteKind::BadRequest;
        route.reason = "一次最多查询100个地址。";
        route.list.clear();
        return route;
      }
      const std::size_t comma = rest.find(',');
      route.list.push_back(pelkora::ParseAddress(trimSpace(rest.substr(0, comma))));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    route.kind = RouteKind::LookupList;
    return route;
  }
  if (path.starts_with(kLookupPrefix)) {
    route.kind = RouteKind::Lookup;
    route.logPath = std::string(kLookupPrefix) + "<address>";
    route.address = pelkora::ParseAddress(path.substr(kLookupPrefix.size()));
    return route;
  }
  if (const auto t = matchToolPath(path)) {
    route.logPath = std::string(t->prefix) + "<address>";
    const auto address = pelkora::ParseAddress(t->rest);
    // A host name: the session resolves it for the page's family.
    if (!address) route.hostName = ParseHostName(t->rest).value_or("");
    if (!address && route.hostName.empty()) {
      route.kind = RouteKind::NotFound;
      route.reason = "这不是一个IP地址或主机名。";
      return route;
    }
    if (address && pelkora::IsIPv4Mapped(*address) == t->ipv6) {
      route.kind = RouteKind::BadRequest;
      route.reason = t->ipv6 ? "这是IPv4地址，请使用IPv4的工具页。" : "这是IPv6地址，请使用IPv6的工具页。";
      route.instead = "/" + pelkora::ToolPathSegment(t->info->tool, !t->ipv6) + "/" + std::string(t->rest);
      if (qmark != std::string_view::npos) route.instead += target.substr(qmark);
      return route;
    }
    route.tool.tool = t->info->tool;
    route.tool.ipv6 = t->ipv6;
    route.tool.address = address ? pelkora::AddressText(*address) : route.hostName;
    auto options = tools::ParseToolOptions(t->info->tool, t->ipv6, query, bounds);
    if (!options) {
      route.kind = RouteKind::BadRequest;
      route.reason = options.error().message();
      return route;
    }
    route.tool.options = std::move(options).value();
    if (const auto format = queryValue(query, "format")) {
      if (*format != "text") {
        route.kind = RouteKind::BadRequest;
        route.reason = "format 只能是 text。";
        return route;
      }
      route.plainText = true;
    }
    if (const auto dns = queryValue(query, "dns")) {
      if (*dns != "0" && *dns != "1") {
        route.kind = RouteKind::BadRequest;
        route.reason = "dns 只能是 0（不显示路由器的名字）或 1。";
        return route;
      }
      route.names = *dns == "1";
    }
    route.address = address;
    route.kind = RouteKind::Tool;
    return route;
  }
  route.kind = RouteKind::NotFound;
  route.reason = "找不到这个页面。";
  return route;
}

}  // namespace service::http
