// SPDX-License-Identifier: Apache-2.0
#include "notifier/rules.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "common/text.h"

namespace notifier {

// Turns button titles, bodies and click answers into the texts the platform notifiers exchange,
// and keeps the bookkeeping for notification categories. A comma-separated list becomes titles,
// ActionsFor numbers them, and ClickReport maps a number back to its title, so both must be given
// the same list in the same order.
std::vector<std::string> ButtonList(std::string_view buttons) {
  std::vector<std::string> list;
  if (buttons.empty()) return list;
  for (;;) {
    const std::size_t comma = buttons.find(',');
    const std::string_view piece = pelkora::TrimSpace(buttons.substr(0, comma));
    // Blank pieces vanish and take no index: "Ping,, Trace," gives Ping as 0 and Trace as 1.
    if (!piece.empty()) list.emplace_back(piece);
    // Must come before remove_prefix: npos + 1 wraps to 0, which would leave the text unchanged
    // and loop forever.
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

// Equal title lists give equal identifiers. A comma inside a title is escaped as %2C, so a bare
// comma only separates titles: "Ping" and "A b" give "Ping,A%20b" after the prefix.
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

// Reads leading digits after an optional sign and ignores what follows: "12ab" gives 12, and no
// digits give 0. Values out of range saturate.
long long IntegerValue(std::string_view text) {
  text = pelkora::TrimSpace(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate on the negative side, whose range is the larger one.
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Checked before multiplying, since signed overflow is undefined. At -922337203685477580 a
    // digit 8 still fits and gives LLONG_MIN, while a 9 saturates.
    if (value < (LLONG_MIN + digit) / 10) {
      return negative ? LLONG_MIN : LLONG_MAX;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  // LLONG_MIN has no positive counterpart, so negating it would overflow.
  return value == LLONG_MIN ? LLONG_MAX : -value;
}

std::string ClickReport(std::string_view userData, std::span<const std::string> buttons, std::string_view action,
                        bool clickedNotification) {
  std::string report(userData);
  if (action.starts_with(kActionPrefix)) {
    std::string rest;
    // Removes each occurrence of the prefix, not just the leading one, and joins what remains
    // before reading the index.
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

// Without a NUL, find returns npos and substr keeps the whole text.
std::string PlatformText(std::string_view text) { return pelkora::ValidUtf8(text.substr(0, text.find('\0'))); }

// Escapes each character once, so a body that already contains "&lt;" is displayed as those four
// characters.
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

// Posting a known identifier moves it to the back without growing the window, so the front is the
// one posted longest ago. Returns those pushed out, oldest first.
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

// A zero pause_ marks the first wait; later calls double it until it stays at kLongestPause.
std::chrono::milliseconds CategoryWait::NextPause() {
  pause_ = pause_.count() == 0 ? kFirstPause : std::min(pause_ * 2, kLongestPause);
  return pause_;
}

}  // namespace notifier
