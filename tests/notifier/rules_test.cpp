// SPDX-License-Identifier: Apache-2.0
#include "notifier/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace notifier {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Pins down the notifier's text and bookkeeping rules without a notification system: splitting
// button lists, naming actions and categories, building click reports, cleaning text and pacing a
// wait. Most tests are tables of input and expected output, two of them run as parameterized
// suites so that each row is reported under its own name. The rules build on one another: the
// titles that ButtonList yields become numbered actions, the actions name a category, and an
// action identifier coming back is turned into a title again by its number.
struct ButtonCase {
  const char* name;
  std::string text;
  std::vector<std::string> want;
};

class ButtonListTest : public ::testing::TestWithParam<ButtonCase> {};

// Splitting happens at commas alone, and trimming affects just the ends of a piece, so " Tc ping "
// gives "Tc ping". The list is not cut to three here; ActionsFor does that.
TEST_P(ButtonListTest, SplitsTrimsAndDropsEmptyPieces) { EXPECT_EQ(ButtonList(GetParam().text), GetParam().want); }

// The last argument names each test after its row, so row names must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, ButtonListTest,
    ::testing::Values(ButtonCase{"three", "Ping, Tcping, Trace", {"Ping", "Tcping", "Trace"}},
                      ButtonCase{"padded_with_an_empty_piece", " ,\n Ping \r\n, \t ,\nTrace ,  ", {"Ping", "Trace"}},
                      ButtonCase{"five_kept_whole", "One,Two,Three,Four,Five", {"One", "Two", "Three", "Four", "Five"}},
                      ButtonCase{"empty", "", {}}, ButtonCase{"only_commas_and_space", " , ,\n,\t", {}},
                      ButtonCase{"inner_space_kept", " Tc ping ", {"Tc ping"}},
                      ButtonCase{"no_quoting", "\"a,b\"", {"\"a", "b\""}},
                      // No-break space, ideographic space, line and paragraph separators,
                      // next line, vertical tab, form feed: all trimmed.
                      ButtonCase{"unicode_white_space",
                                 "\u00A0Ping\u3000,\u2028\u2029Trace\u0085\v\f,\u2003\u202F\u205F\u1680",
                                 {"Ping", "Trace"}},
                      // Zero-width space and the byte-order mark are not white space.
                      ButtonCase{"format_characters_kept", "\u200BPing\uFEFF", {"\u200BPing\uFEFF"}},
                      // A stray byte is text: it is neither trimmed nor trimmed past.
                      ButtonCase{"invalid_utf8_is_text", " \xFF Ping \xC2", {"\xFF Ping \xC2"}},
                      ButtonCase{"chinese", " 复制 ,打开", {"复制", "打开"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ActionsTest, FirstThreeEntriesBecomeActions) {
  const std::vector<std::string> five = {"Ping", "Tcping", "Trace", "Four", "Five"};
  // The number in an identifier is the title's position in the list, which is what ClickReport
  // later uses to find the title.
  EXPECT_THAT(ActionsFor(five),
              ElementsAre(Action{"ACTION_0", "Ping"}, Action{"ACTION_1", "Tcping"}, Action{"ACTION_2", "Trace"}));
  const std::vector<std::string> two = {"Ping", "Trace"};
  EXPECT_THAT(ActionsFor(two), ElementsAre(Action{"ACTION_0", "Ping"}, Action{"ACTION_1", "Trace"}));
  EXPECT_THAT(ActionsFor({}), IsEmpty());
}

// The buttons alone decide the identifier; different buttons never share one,
// however their titles are cut and joined.
TEST(IdentifierTest, CategoryFollowsTheButtons) {
  // The comma separates titles, so a comma inside a title becomes %2C: one title "a,b" gives
  // a%2Cb, two titles give a,b. The percent sign is escaped too, otherwise a title spelled "a%2Cb"
  // would collide with the first. Other text is escaped byte by byte in UTF-8.
  const struct {
    std::vector<std::string> titles;
    std::string want;
  } cases[] = {
      {{"Ping", "Tcping", "Trace"}, "CATEGORY_Ping,Tcping,Trace"},
      {{}, "CATEGORY_"},
      {{""}, "CATEGORY_"},  // never made: ButtonList drops empty titles
      {{"a,b"}, "CATEGORY_a%2Cb"},
      {{"a", "b"}, "CATEGORY_a,b"},
      {{"50%"}, "CATEGORY_50%25"},
      {{"延迟 测试"}, "CATEGORY_%E5%BB%B6%E8%BF%9F%20%E6%B5%8B%E8%AF%95"},
  };
  for (const auto& c : cases) {
    std::vector<Action> actions;
    for (std::size_t i = 0; i < c.titles.size(); ++i) actions.push_back({"ACTION_" + std::to_string(i), c.titles[i]});
    EXPECT_EQ(CategoryIdentifier(actions), c.want);
  }
}

// Post returns the identifiers pushed out by the new one, so an empty result means that everything
// still fits.
TEST(CategoryWindowTest, KeepsTheMostRecentlyPostedSets) {
  CategoryWindow window;
  EXPECT_THAT(window.Post("A"), IsEmpty());
  EXPECT_THAT(window.Post("A"), IsEmpty());  // the same set: still one entry
  // Starting at 1 leaves room for A, so the window ends up exactly full with nothing pushed out.
  for (std::size_t i = 1; i < kKeptCategories; ++i) EXPECT_THAT(window.Post("S" + std::to_string(i)), IsEmpty());
  EXPECT_EQ(window.Identifiers().size(), kKeptCategories);
  // The front is the entry posted longest ago, the next to leave.
  EXPECT_EQ(window.Identifiers().front(), "A");

  // Posting A again makes it the most recent: S1 leaves first.
  EXPECT_THAT(window.Post("A"), IsEmpty());
  // Reposting A moved it behind the S entries, which puts S1 at the front. Had the repost kept A's
  // old place, A would have left here.
  EXPECT_THAT(window.Post("new"), ElementsAre("S1"));
  EXPECT_TRUE(window.Contains("A"));
  EXPECT_FALSE(window.Contains("S1"));
  EXPECT_EQ(window.Identifiers().size(), kKeptCategories);
}

TEST(IntegerValueTest, ReadsLikeFoundation) {
  const struct {
    std::string text;
    long long want;
  } cases[] = {
      {"0", 0},
      {"2", 2},
      {"007", 7},
      {" \t\n 12abc", 12},
      {"\u00A0\u30007", 7},
      {"+3", 3},
      {"-1", -1},
      {"", 0},
      {"abc", 0},
      {"- 1", 0},
      {"1 2", 1},
      {"9223372036854775807", LLONG_MAX},
      {"-9223372036854775808", LLONG_MIN},
      {"9223372036854775808", LLONG_MAX},
      {"99999999999999999999999", LLONG_MAX},
      {"-99999999999999999999999", LLONG_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(IntegerValue(c.text), c.want) << '"' << c.text << '"';
}

struct ReportCase {
  const char* name;
  std::string userData;
  // The full list of titles, which may be longer than the three that become actions.
  std::vector<std::string> buttons;
  std::string action;
  // Matters only when the action does not name a button: the row "action_beats_default" sets it
  // and still expects the button's title.
  bool clickedNotification;
  std::string want;
};

class ClickReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ClickReportTest, Builds) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(ClickReport(c.userData, c.buttons, c.action, c.clickedNotification), c.want);
}

const std::vector<std::string> kTools = {"Ping", "Tcping", "Trace"};
// Longer than the three actions shown, so that ACTION_4 can be seen to reach "Five" in the stored
// list.
const std::vector<std::string> kFive = {"One", "Two", "Three", "Four", "Five"};

// A button report is the user data, "|button:" and the title at the action's index. The text after
// the prefix is read as IntegerValueTest expects: "ACTION_2x" gives 2, and "ACTION_" gives 0 and
// so "Ping". An index that is negative or past the list leaves the user data alone, as does an
// unknown action. Nothing is escaped, so a title holding "|button:" comes back as it is.
INSTANTIATE_TEST_SUITE_P(
    Answers, ClickReportTest,
    ::testing::Values(
        ReportCase{"button", "ip-8.8.8.8", kTools, "ACTION_1", false, "ip-8.8.8.8|button:Tcping"},
        ReportCase{"notification", "ip-8.8.8.8", kTools, "default", true, "ip-8.8.8.8|button:default"},
        ReportCase{"other", "ip-8.8.8.8", kTools, "dismiss", false, "ip-8.8.8.8"},
        ReportCase{"button_no_user_data", "", kTools, "ACTION_0", false, "|button:Ping"},
        ReportCase{"notification_no_user_data", "", kTools, "default", true, "|button:default"},
        ReportCase{"other_no_user_data", "", kTools, "dismiss", false, ""},
        ReportCase{"index_past_the_list", "ip-1.1.1.1", kTools, "ACTION_3", false, "ip-1.1.1.1"},
        ReportCase{"index_in_a_long_list", "u", kFive, "ACTION_4", false, "u|button:Five"},
        ReportCase{"no_buttons_stored", "u", {}, "ACTION_0", false, "u"},
        ReportCase{"negative_index", "u", kTools, "ACTION_-1", false, "u"},
        ReportCase{"huge_index", "u", kTools, "ACTION_99999999999999999999", false, "u"},
        ReportCase{"no_digits_reads_as_zero", "u", kTools, "ACTION_", false, "u|button:Ping"},
        ReportCase{"every_prefix_removed", "u", kTools, "ACTION_ACTION_2", false, "u|button:Trace"},
        ReportCase{"white_space_before_digits", "u", kTools, "ACTION_ 1", false, "u|button:Tcping"},
        ReportCase{"digits_then_text", "u", kTools, "ACTION_2x", false, "u|button:Trace"},
        ReportCase{"prefix_only_at_the_start", "u", kTools, "MY_ACTION_1", false, "u"},
        ReportCase{"action_beats_default", "u", kTools, "ACTION_0", true, "u|button:Ping"},
        ReportCase{"title_with_separator_echoed", "a|b", {"x|button:y"}, "ACTION_0", false, "a|b|button:x|button:y"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PlatformTextTest, CutsAtNulAndRepairsUtf8) {
  using namespace std::string_literals;
  EXPECT_EQ(PlatformText("检测到 IP"), "检测到 IP");
  // The s suffix keeps the whole literal, NUL included; as a plain C string it would end at the
  // NUL before PlatformText saw it.
  EXPECT_EQ(PlatformText("before\0after"s), "before");
  EXPECT_EQ(PlatformText("\0"s), "");
  // The literal is split because a hex escape takes every hex digit that follows, and "\xFFb"
  // would be read as one escape.
  EXPECT_EQ(PlatformText("a\xFF"
                         "b"),
            "a\uFFFD"
            "b");
  // A broken sequence is one replacement, not one per byte.
  EXPECT_EQ(PlatformText("\xE2\x82"
                         "A"),
            "\uFFFD\uFFFD"
            "A");
  // This row and the next two have the bit layout of UTF-8 but decode to values it forbids: U+002F
  // in two bytes, U+D800 and U+110000. Each of their bytes becomes one U+FFFD.
  EXPECT_EQ(PlatformText("\xC0\xAF"), "\uFFFD\uFFFD");                      // overlong
  EXPECT_EQ(PlatformText("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");            // surrogate
  EXPECT_EQ(PlatformText("\xF4\x90\x80\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF
  // A valid four-byte character passes through unchanged.
  EXPECT_EQ(PlatformText("\xF0\x9F\x93\x8D"), "\xF0\x9F\x93\x8D");
}

TEST(BodyForServerTest, EscapesOnlyForMarkupServers) {
  const struct {
    std::string body, markup;
  } cases[] = {
      {"运营商：AT&T", "运营商：AT&amp;T"},
      {"<b>x</b> & <", "&lt;b&gt;x&lt;/b&gt; &amp; &lt;"},
      // Already an entity: still the user's text, shown as typed.
      {"&amp;", "&amp;amp;"},
      {"quotes \"'\n", "quotes \"'\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Escaping must treat each input character once. Replacing "<" first and "&" afterwards would
    // turn "<" into "&amp;lt;".
    EXPECT_EQ(BodyForServer(c.body, true), c.markup);
    EXPECT_EQ(BodyForServer(c.body, false), c.body);
  }
}

// The current time is passed in, so the deadline is tested without sleeping. Either flag ends the
// wait at once, even at the start.
TEST(CategoryWaitTest, EndsWhenRegisteredSupersededOrLate) {
  const auto start = CategoryWait::Clock::now();
  CategoryWait wait(start);
  EXPECT_FALSE(wait.ShouldPost(false, false, start));
  EXPECT_TRUE(wait.ShouldPost(true, false, start));
  EXPECT_TRUE(wait.ShouldPost(false, true, start));
  EXPECT_FALSE(wait.ShouldPost(false, false, start + CategoryWait::kDeadline - std::chrono::milliseconds(1)));
  // The deadline itself already counts as late; one millisecond earlier, the wait still goes on.
  EXPECT_TRUE(wait.ShouldPost(false, false, start + CategoryWait::kDeadline));

  std::vector<long> pauses;
  // Each call moves the wait to its next pause, so the order of calls matters. Pauses double from
  // 2 ms and are capped at 100: after 64 comes 100, not 128.
  for (int i = 0; i < 9; ++i) pauses.push_back(static_cast<long>(wait.NextPause().count()));
  EXPECT_THAT(pauses, ElementsAre(2, 4, 8, 16, 32, 64, 100, 100, 100));
}

}  // namespace
}  // namespace notifier
