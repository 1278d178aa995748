// SPDX-License-Identifier: Apache-2.0
// The text rules of a notification that depend on no platform object: the
// button list and its actions, the identifiers and user-info keys, and the
// click report built from an answer. Both platform notifiers use these, so a
// notification looks and answers alike everywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace notifier {

// Only the first three titles of a button list become buttons.
inline constexpr std::size_t kMaxActions = 3;

// Action identifiers are this prefix followed by the button's index.
inline constexpr std::string_view kActionPrefix = "ACTION_";
// Category identifiers are this prefix followed by their buttons' titles.
inline constexpr std::string_view kCategoryPrefix = "CATEGORY_";

// Keys of the information stored with each notification.
inline constexpr std::string_view kUserDataKey = "userData";
inline constexpr std::string_view kButtonsKey = "buttons";
inline constexpr std::string_view kCategoryIdKey = "categoryId";

// The button titles of a buttons text such as "Ping, Tcping, Trace": split at
// every comma (no quoting), each piece trimmed (pelkora::TrimSpace), empty
// pieces dropped, order kept. The list is not shortened: entries past the third are kept.
std::vector<std::string> ButtonList(std::string_view buttons);

struct Action {
  std::string identifier;  // "ACTION_0", "ACTION_1", "ACTION_2"
  std::string title;       // the button list entry, unchanged

  friend bool operator==(const Action&, const Action&) = default;
};

// One action for each of the first kMaxActions entries of `buttons`, in order.
std::vector<Action> ActionsFor(std::span<const std::string> buttons);

// The identifier of the category that shows `actions`: "CATEGORY_" followed
// by their titles joined with ',', each byte of a title other than an ASCII
// letter or digit written as %XX ("CATEGORY_Ping,Tcping,Trace"). The same
// buttons give the same identifier in every process and every version, and
// different buttons never share one. The center keeps categories across
// relaunches and replaces the whole set at each registration, so a process
// that registers its set again after a relaunch leaves the buttons of
// notifications from earlier runs in place.
std::string CategoryIdentifier(std::span<const Action> actions);

// The leading decimal integer of `text`, read the way NSString's integerValue
// reads it: leading white space skipped, an optional sign, then digits; text
// without leading digits reads as 0. Out-of-range values saturate.
long long IntegerValue(std::string_view text);

// The click report for one answer to a notification:
//   "<userData>|button:<title>"  `action` starts with "ACTION_" and names an
//                                index (every "ACTION_" removed, the rest read
//                                by IntegerValue) below buttons.size();
//   "<userData>"                 any other "ACTION_" answer;
//   "<userData>|button:default"  `clickedNotification`: the platform says the
//                                user clicked the notification itself;
//   "<userData>"                 every other answer.
// `userData` and `buttons` are those stored with the answered notification
// (empty when missing), so a report always describes its own notification.
std::string ClickReport(std::string_view userData, std::span<const std::string> buttons, std::string_view action,
                        bool clickedNotification);

// `text` as it is handed to the platform: cut at its first NUL, as a C string
// would be, and made valid UTF-8 by pelkora::ValidUtf8 (the platforms refuse
// or mangle other text).
std::string PlatformText(std::string_view text);

// The body as a server that `readsMarkup` shows it: such a server (one that
// advertises "body-markup") takes the body for markup, so "&", "<" and ">"
// are written as entities and the text shows as given; for any other server
// the body is passed unchanged. Only the body is ever read as markup, never
// the title.
std::string BodyForServer(std::string_view body, bool readsMarkup);

// The center looks a notification's actions up by its category whenever it
// shows it, in a banner or listed in Notification Center, and replaces the
// whole set of categories at each registration. So the categories of the
// kKeptCategories button sets posted most recently stay registered, and a
// listed notification keeps its buttons until that many other sets have been
// posted since its own.
inline constexpr std::size_t kKeptCategories = 32;

// The categories to keep registered, least recently posted first.
class CategoryWindow {
 public:
  // A post of the category `identifier`: it becomes the most recent, joining
  // the window if it was not there. Returns the identifiers pushed out (the
  // least recent beyond kKeptCategories), oldest first.
  std::vector<std::string> Post(std::string identifier);
  bool Contains(std::string_view identifier) const;
  const std::deque<std::string>& Identifiers() const { return identifiers_; }

 private:
  std::deque<std::string> identifiers_;
};

// A post waits until the center shows its category registered, so that its
// buttons are there when it appears. The wait is bounded: it ends early when
// posts of other sets have pushed the category out of the window (it will
// never show up again), and at the deadline; the post goes ahead either way, so no
// notification is lost.
class CategoryWait {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDeadline{2000};
  static constexpr std::chrono::milliseconds kFirstPause{2};
  static constexpr std::chrono::milliseconds kLongestPause{100};

  explicit CategoryWait(Clock::time_point start) : start_(start) {}

  // After one look at the registered categories: whether the post goes ahead.
  bool ShouldPost(bool registered, bool superseded, Clock::time_point now) const {
    return registered || superseded || now - start_ >= kDeadline;
  }

  // The pause before the next look; it doubles from kFirstPause up to
  // kLongestPause.
  std::chrono::milliseconds NextPause();

 private:
  Clock::time_point start_;
  std::chrono::milliseconds pause_{0};
};

}  // namespace notifier
