// SPDX-License-Identifier: Apache-2.0
#include "service/http/target_text.h"

#include "common/ascii.h"

namespace service::http {
namespace {

// Turns typed text into a target, and a finished name lookup into one address or the reason there
// is none. ParseTargetText trims the text, tries it whole as one item, and only when that fails
// reads it as a list. Each item is peeled in a fixed order: a URL's wrapping, a bare address, a
// host with a port, and last a host name. ChooseAddress is a separate, later step that works on
// the resolver's answer. Nothing here keeps state between calls.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }

// One item: an address, "[v6]", "[v6]:port", "host:port", a URL, a name.
TargetText item(std::string_view text) {
  TargetText t;
  // A URL: its authority, without the user's part.
  if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos && scheme > 0) {
    bool isScheme = isLetter(text[0]);
    for (const char c : text.substr(0, scheme)) {
      isScheme = isScheme && (isLetter(c) || pelkora::IsAsciiDigit(c) || c == '+' || c == '-' || c == '.');
    }
    if (!isScheme) return t;
    text.remove_prefix(scheme + 3);
    text = text.substr(0, text.find_first_of("/?#"));
    if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  }
  // A bare IPv6 address has colons of its own.
  if (const auto a = pelkora::ParseAddress(text)) {
    t.kind = TargetText::Kind::Address;
    t.address = a;
    return t;
  }
  const auto split = pelkora::SplitHostPort(text);
  if (!split) return t;
  if (split->port) {
    // A port that does not parse ends the item while its kind is still Invalid.
    t.port = pelkora::ParsePort(*split->port);
    if (!t.port) return t;
  }
  // IPv6 in brackets, IPv4 without.
  if (const auto a = pelkora::ParseAddress(split->host)) {
    // Equal flags are the two wrong pairings: brackets around IPv4, or IPv6 with none. A fresh
    // TargetText is returned because t may already hold the port.
    if (split->bracketed == pelkora::IsIPv4Mapped(*a)) return TargetText{};
    t.kind = TargetText::Kind::Address;
    t.address = a;
    return t;
  }
  if (split->bracketed) return TargetText{};
  if (auto name = ParseHostName(split->host)) {
    t.kind = TargetText::Kind::Name;
    t.name = std::move(*name);
    return t;
  }
  return TargetText{};
}

}  // namespace

std::optional<std::string> ParseHostName(std::string_view text) {
  // One final dot is dropped; a second one leaves an empty label, which fails below.
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t labelStart = 0;
  // The loop runs one step past the last byte, so that the end of the text closes the last label
  // just as a dot closes the others.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      const std::string_view label = text.substr(labelStart, i - labelStart);
      if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return std::nullopt;
      if (i == text.size()) {
        bool digits = true;
        for (const char c : label) digits = digits && pelkora::IsAsciiDigit(c);
        if (digits) return std::nullopt;
      }
      labelStart = i + 1;
      if (i < text.size()) out.push_back('.');
      continue;
    }
    const char c = text[i];
    if (!(isLetter(c) || pelkora::IsAsciiDigit(c) || c == '-')) return std::nullopt;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

TargetText ParseTargetText(std::string_view text) {
  while (!text.empty() && isSeparator(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
  TargetText one = item(text);
  if (one.kind != TargetText::Kind::Invalid) return one;
  TargetText list;
  std::size_t count = 0;
  bool addresses = false;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !isSeparator(text[j])) ++j;
    if (j > i) {
      // Every item is counted, but those after the 101st are neither parsed nor kept.
      ++count;
      // One past the bound, so that the caller sees the list is too long.
      if (list.items.size() <= kMaxListItems) {
        const TargetText t = item(text.substr(i, j - i));
        // Only a list of addresses and names: words are not a list.
        if (t.kind == TargetText::Kind::Invalid) return TargetText{};
        addresses = addresses || t.kind == TargetText::Kind::Address;
        list.items.push_back(t.kind == TargetText::Kind::Address ? pelkora::AddressText(*t.address) : t.name);
      }
    }
    i = j;
  }
  // A lone item that failed above ends here too, as do several names with no address among them.
  if (count < 2 || !addresses) return TargetText{};
  list.kind = TargetText::Kind::List;
  return list;
}

NameChoice ChooseAddress(std::string_view name, bool ipv6, const std::optional<dns::ForwardAnswer>& answer) {
  NameChoice c;
  const std::string n(name);
  if (answer && answer->kind == dns::ForwardAnswer::Kind::Addresses) {
    for (const auto& a : answer->addresses) {
      // Takes the first address of the wanted family: IPv4 is held in mapped form, so "mapped"
      // must differ from `ipv6`.
      if (pelkora::IsIPv4Mapped(a) != ipv6) {
        c.address = a;
        return c;
      }
    }
  }
  // An answer that holds addresses of the other family only also lands here as a 422; a failed
  // lookup or none in time falls through to the 502.
  if (answer && answer->kind != dns::ForwardAnswer::Kind::Failed) {
    c.status = 422;
    c.reason = ipv6 ? "主机名 " + n + " 没有IPv6地址（AAAA 记录），或者这个名字不存在。"
                    : "主机名 " + n + " 没有IPv4地址（A 记录），或者这个名字不存在。";
    return c;
  }
  c.status = 502;
  c.reason = "无法解析主机名 " + n + "：DNS 服务器没有及时回答。请稍后再试，或直接输入IP地址。";
  return c;
}

}  // namespace service::http
