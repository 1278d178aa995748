// SPDX-License-Identifier: Apache-2.0
#include "notifier/rules.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

namespace notifier {
namespace {

struct Decoded {
  char32_t c;       // the code point; meaningless unless ok
  std::size_t len;  // bytes taken: the sequence, or its longest invalid start
  bool ok;
};

// Decodes the UTF-8 sequence at `text[i]`. An invalid sequence takes the
// longest start of a well-formed one (at least one byte), so a replacement
// character stands for each broken sequence rather than for each byte.
Decoded DecodeAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= text.size()) return {0, k, false};
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {0, k, false};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, n, true};
}

// The start of the last code point of `text` if it is white space, else
// text.size().
std::size_t TrailingWhiteSpaceStart(std::string_view text) {
  const std::size_t end = text.size();
  // A code point is at most four bytes; find its lead byte.
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    const std::size_t start = end - back;
    const auto b = static_cast<unsigned char>(text[start]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte
    const Decoded d = DecodeAt(text, start);
    if (d.ok && d.len == back && IsWhiteSpaceOrNewline(d.c)) return start;
    return end;
  }
  return end;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool IsWhiteSpaceOrNewline(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:  // controls
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x202F: case 0x205F: case 0x3000:  // Zs outside the block below
    case 0x2028:                            // Zl
    case 0x2029:                            // Zp
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;  // Zs: en quad .. hair space
  }
}

std::string_view TrimWhiteSpaceAndNewlines(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = DecodeAt(text, 0);
    if (!d.ok || !IsWhiteSpaceOrNewline(d.c)) break;
    text.remove_prefix(d.len);
  }
  for (std::size_t start; !text.empty() && (start = TrailingWhiteSpaceStart(text)) < text.size();) {
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::vector<std::string> ButtonList(std::string_view buttons) {
  std::vector<std::string> list;
  if (buttons.empty()) return list;
  for (;;) {
    const std::size_t comma = buttons.find(',');
    const std::string_view piece = TrimWhiteSpaceAndNewlines(buttons.substr(0, comma));
    if (!piece.empty()) list.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    buttons.remove_prefix(comma + 1);
  }
  return list;
}

std::vector<Action> ActionsFor(std::span<const std::string> buttons) {
  std::vector<Action> actions;
  const std::size_t n = std::min(buttons.size(), kMaxActions);
  actions.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    actions.push_back({std::string(kActionPrefix) + std::to_string(i), buttons[i]});
  }
  return actions;
}

std::string CategoryIdentifier(std::span<const Action> actions) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string id(kCategoryPrefix);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (i > 0) id += ',';
    for (const char c : actions[i].title) {
      const auto b = static_cast<unsigned char>(c);
      if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
        id += c;
      } else {
        id += '%';
        id += kHex[b >> 4];
        id += kHex[b & 0xF];
      }
    }
  }
  return id;
}

long long IntegerValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = DecodeAt(text, i);
    if (!d.ok || !IsWhiteSpaceOrNewline(d.c)) break;
    i += d.len;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate on the negative side, whose range is the larger one.
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value < (LLONG_MIN + digit) / 10) {
      return negative ? LLONG_MIN : LLONG_MAX;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == LLONG_MIN ? LLONG_MAX : -value;
}

std::string ClickReport(std::string_view userData, std::span<const std::string> buttons,
                        std::string_view action, bool clickedNotification) {
  std::string report(userData);
  if (action.starts_with(kActionPrefix)) {
    std::string rest;
    for (std::size_t at; (at = action.find(kActionPrefix)) != std::string_view::npos;) {
      rest += action.substr(0, at);
      action.remove_prefix(at + kActionPrefix.size());
    }
    rest += action;
    // A negative index, taken as unsigned, is never below the list's length.
    const auto index = static_cast<unsigned long long>(IntegerValue(rest));
    if (index < buttons.size()) {
      report += "|button:";
      report += buttons[index];
    }
  } else if (clickedNotification) {
    report += "|button:default";
  }
  return report;
}

std::string PlatformText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    if (d.ok) {
      out.append(text.substr(i, d.len));
    } else {
      AppendUtf8(out, 0xFFFD);
    }
    i += d.len;
  }
  return out;
}

std::string BodyForServer(std::string_view body, bool readsMarkup) {
  if (!readsMarkup) return std::string(body);
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::vector<std::string> CategoryWindow::Post(std::string identifier) {
  const auto at = std::find(identifiers_.begin(), identifiers_.end(), identifier);
  if (at != identifiers_.end()) identifiers_.erase(at);
  identifiers_.push_back(std::move(identifier));
  std::vector<std::string> dropped;
  while (identifiers_.size() > kKeptCategories) {
    dropped.push_back(std::move(identifiers_.front()));
    identifiers_.pop_front();
  }
  return dropped;
}

bool CategoryWindow::Contains(std::string_view identifier) const {
  return std::find(identifiers_.begin(), identifiers_.end(), identifier) != identifiers_.end();
}

std::chrono::milliseconds CategoryWait::NextPause() {
  pause_ = pause_.count() == 0 ? kFirstPause : std::min(pause_ * 2, kLongestPause);
  return pause_;
}

}  // namespace notifier
