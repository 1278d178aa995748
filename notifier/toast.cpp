// SPDX-License-Identifier: Apache-2.0
#include "notifier/toast.h"

#include <cstddef>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "notifier/rules.h"

namespace notifier {
namespace {

// Builds toast XML whose click targets are URIs carrying all the state a click needs, and turns
// such a URI back into a click report. On the way out, ToastXml has Uri percent-encode the token,
// user data and shown titles, then escapes the result for XML. On the way back, ReportForUri
// undoes the percent-encoding, compares the token and hands the rest to ClickReport. Nothing is
// kept between the two calls, so the parameter names and the encoding on both sides must change
// together.
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // A plain char may be signed, and shifting a negative value would give a negative index into
    // kHex. The byte 0xC3 gives 12 and 3, so "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// Undoes PercentEncode, giving nothing if an escape is cut short or not hexadecimal. A '+' stays a
// '+', as PercentEncode writes spaces as "%20".
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = pelkora::HexDigitValue(text[i + 1]);
    const int low = pelkora::HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step passes the '%'. "%2C" gives 2 * 16 + 12 = 44, a
    // comma.
    i += 2;
  }
  return out;
}

// Escapes both quote characters too, since the result is placed in attributes as well as in text.
std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : PlatformText(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // XML 1.0 has no place for other control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The comma-separated titles, each encoded: titles hold no commas (a button
// list is split at them), so the list reads back as it was.
std::string JoinTitles(std::span<const std::string> buttons) {
  std::string out;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (i > 0) out += ',';
    out += buttons[i];
  }
  return out;
}

std::string Uri(std::string_view action, std::string_view token, std::optional<std::size_t> index,
                std::string_view userData, std::string_view titles) {
  std::string uri = std::string(kUriScheme) + ":" + std::string(action) + "?token=" + PercentEncode(token);
  if (index) uri += "&index=" + std::to_string(*index);
  uri += "&data=" + PercentEncode(userData) + "&buttons=" + PercentEncode(titles);
  return uri;
}

// Compares in time that does not depend on where the texts first differ.
bool SameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits accumulate in `diff`, with no early exit: 'a' against 'b' leaves 3, and no
  // later byte can clear it.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string ToastXml(std::string_view title, std::string_view body, std::span<const std::string> buttons,
                     std::string_view userData, std::string_view token) {
  const std::vector<Action> actions = ActionsFor(buttons);
  std::vector<std::string> shown;
  for (const Action& action : actions) shown.push_back(action.title);
  // Only the titles actually shown travel in the URIs, so a button's index counts into the same
  // list when the click comes back.
  const std::string titles = JoinTitles(shown);
  // Escaping comes after the URI is complete: its '&' separators must become "&amp;" inside the
  // attribute, and the XML parser restores them.
  std::string xml = "<toast activationType=\"protocol\" launch=\"" +
                    XmlEscape(Uri("open", token, std::nullopt, userData, titles)) + "\">";
  xml += "<visual><binding template=\"ToastGeneric\"><text>" + XmlEscape(title) + "</text><text>" + XmlEscape(body) +
         "</text></binding></visual>";
  if (!actions.empty()) {
    xml += "<actions>";
    for (std::size_t i = 0; i < actions.size(); ++i) {
      xml += "<action activationType=\"protocol\" content=\"" + XmlEscape(actions[i].title) + "\" arguments=\"" +
             XmlEscape(Uri("button", token, i, userData, titles)) + "\"/>";
    }
    xml += "</actions>";
  }
  xml += "</toast>";
  return xml;
}

std::optional<std::string> ReportForUri(std::string_view uri, std::string_view token) {
  if (token.empty()) return std::nullopt;
  const std::string prefix = std::string(kUriScheme) + ":";
  if (uri.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // A scheme is read without case.
    const char c = uri[i] >= 'A' && uri[i] <= 'Z' ? static_cast<char>(uri[i] - 'A' + 'a') : uri[i];
    if (c != prefix[i]) return std::nullopt;
  }
  uri.remove_prefix(prefix.size());
  const std::size_t question = uri.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const std::string_view action = uri.substr(0, question);
  if (action != "button" && action != "open") return std::nullopt;

  std::optional<std::string> gotToken, index, data, titles;
  std::string_view query = uri.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // After the last pair the rest becomes empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::optional<std::string> value = PercentDecode(pair.substr(eq + 1));
    if (!value) return std::nullopt;
    const std::string_view key = pair.substr(0, eq);
    std::optional<std::string>* slot = key == "token"     ? &gotToken
                                       : key == "index"   ? &index
                                       : key == "data"    ? &data
                                       : key == "buttons" ? &titles
                                                          : nullptr;
    // An empty value, as in "data=", still fills its slot, so a second "data" is refused.
    if (slot == nullptr || slot->has_value()) return std::nullopt;  // unknown or repeated
    *slot = std::move(value);
  }
  if (!gotToken || !SameToken(*gotToken, token) || !data || !titles) return std::nullopt;
  const std::vector<std::string> buttons = ButtonList(*titles);
  if (action == "open") {
    // ToastXml gives "open" no index, so one that has it is refused.
    if (index) return std::nullopt;
    return ClickReport(*data, buttons, "", /*clickedNotification=*/true);
  }
  // With at most two digits the number cannot overflow. An index past the buttons, such as 7 of 2,
  // passes here and ClickReport answers with the user data alone.
  if (!index || index->empty() || index->size() > 2) return std::nullopt;
  for (char c : *index) {
    if (!pelkora::IsAsciiDigit(c)) return std::nullopt;
  }
  // For titles "Ping,Trace" and index "1", the action is "ACTION_1" and the report ends in
  // "|button:Trace".
  return ClickReport(*data, buttons, std::string(kActionPrefix) + *index, /*clickedNotification=*/false);
}

}  // namespace notifier
