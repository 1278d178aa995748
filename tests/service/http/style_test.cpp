// SPDX-License-Identifier: Apache-2.0
// The pages' colours, read from the stylesheet the service serves: every text
// colour on every background it is shown on meets WCAG AA (4.5:1, the ratio
// of relative luminances), in the light theme and in the dark one.
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "service/http/html.h"

namespace service::http {
namespace {

using Theme = std::map<std::string, std::string>;  // "--fg" -> "#1f2328"

// The custom properties of the block that starts at `from` (its '{').
Theme PropertiesOf(std::string_view css, std::size_t from) {
  Theme t;
  const std::string block(css.substr(from, css.find('}', from) - from));
  static const std::regex property("(--[a-z-]+):(#[0-9a-fA-F]{3,6})");
  for (std::sregex_iterator it(block.begin(), block.end(), property), end; it != end; ++it) {
    t[(*it)[1]] = (*it)[2];
  }
  return t;
}

double Channel(int v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const std::string& hex) {
  std::string h = hex.substr(1);
  if (h.size() == 3) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
  const auto at = [&h](int i) { return std::stoi(h.substr(static_cast<std::size_t>(i), 2), nullptr, 16); };
  return 0.2126 * Channel(at(0)) + 0.7152 * Channel(at(2)) + 0.0722 * Channel(at(4));
}

double Contrast(const std::string& a, const std::string& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every text colour and the backgrounds it stands on in the pages.
struct Pair {
  const char* text;
  const char* background;
  const char* where;
};
constexpr Pair kPairs[] = {
    {"--fg", "--bg", "body text, inputs"},
    {"--fg", "--soft", "buttons, the text result"},
    {"--mute", "--bg", "notes, headings of columns, small print, chart labels, form labels"},
    {"--acc", "--bg", "links"},
    {"--bad", "--bg", "losses, errors, the chart's lost marks"},
    {"--on-fill", "--fill", "tool buttons and backbone badges"},
};

TEST(Style, EveryTextColourMeetsWcagAaInBothThemes) {
  const std::string_view css = kPageStyle;
  const std::size_t light = css.find(":root{");
  const std::size_t dark = css.find("@media (prefers-color-scheme:dark){:root{");
  ASSERT_NE(light, std::string_view::npos);
  ASSERT_NE(dark, std::string_view::npos);
  const Theme themes[] = {PropertiesOf(css, light), PropertiesOf(css, css.find(":root{", dark))};
  for (const Theme& theme : themes) {
    const bool isDark = &theme == &themes[1];
    for (const Pair& p : kPairs) {
      SCOPED_TRACE(std::string(isDark ? "dark: " : "light: ") + p.text + " on " + p.background + " (" + p.where + ")");
      ASSERT_TRUE(theme.contains(p.text) && theme.contains(p.background));
      EXPECT_GE(Contrast(theme.at(p.text), theme.at(p.background)), 4.5)
          << theme.at(p.text) << " on " << theme.at(p.background);
    }
  }
}

// The table above is the whole story: colours are only set through the
// theme's properties, and each one a rule gives text is in the table.
TEST(Style, TextColoursComeOnlyFromTheCheckedProperties) {
  const std::string css(kPageStyle);
  std::string outside = css;
  for (const char* open : {":root{", "{:root{"}) {
    for (std::size_t at = outside.find(open); at != std::string::npos; at = outside.find(open, at + 1)) {
      outside.erase(at, outside.find('}', at) - at);
    }
  }
  EXPECT_FALSE(std::regex_search(outside, std::regex("#[0-9a-fA-F]{3,6}\\b"))) << outside;
  std::set<std::string> checked;
  for (const Pair& p : kPairs) checked.insert(p.text);
  static const std::regex textColour("[;{](?:color|fill):var\\((--[a-z-]+)\\)");
  int seen = 0;
  for (std::sregex_iterator it(outside.begin(), outside.end(), textColour), end; it != end; ++it, ++seen) {
    const std::string name = (*it)[1];
    EXPECT_TRUE(checked.contains(name)) << name << " is a text colour no pair checks";
  }
  EXPECT_GT(seen, 10);
}

}  // namespace
}  // namespace service::http
