// SPDX-License-Identifier: Apache-2.0
#include "notifier/toast.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace notifier {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The values of every attribute named `name` in `xml`, unescaped.
std::vector<std::string> Attributes(const std::string& xml, const std::string& name) {
  // The key takes in the leading space and the opening quote, so a name matches only as a whole
  // attribute name. Values come back in document order, which lets the tests index them by button.
  std::vector<std::string> out;
  const std::string key = " " + name + "=\"";
  for (std::size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1)) {
    const std::size_t start = at + key.size();
    std::string value = xml.substr(start, xml.find('"', start) - start);
    // The ampersand entity has to be decoded last. With it first, "&amp;lt;" would become "&lt;"
    // and then "<", although the attribute really holds the text "&lt;".
    for (const auto& [entity, c] :
         {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
      for (std::size_t p = value.find(entity); p != std::string::npos; p = value.find(entity, p + 1)) {
        value.replace(p, std::string(entity).size(), c);
      }
    }
    out.push_back(value);
  }
  return out;
}

TEST(Toast, ButtonsOpenUrisThatReadBackAsTheirClickReports) {
  const std::vector<std::string> buttons = {"Ping", "Tcping", "Trace", "Fourth"};
  const std::string xml = ToastXml("检测到 IP", "8.8.8.8 美国", buttons, "8.8.8.8", "k3y");
  EXPECT_THAT(xml, HasSubstr("<text>检测到 IP</text><text>8.8.8.8 美国</text>"));
  EXPECT_THAT(Attributes(xml, "content"), ::testing::ElementsAre("Ping", "Tcping", "Trace"));
  const std::vector<std::string> uris = Attributes(xml, "arguments");
  // Four labels go in and three buttons come out. The count is asserted before the list is indexed
  // below.
  ASSERT_EQ(uris.size(), 3u);
  EXPECT_EQ(ReportForUri(uris[0], "k3y"), "8.8.8.8|button:Ping");
  EXPECT_EQ(ReportForUri(uris[2], "k3y"), "8.8.8.8|button:Trace");
  const std::vector<std::string> launch = Attributes(xml, "launch");
  ASSERT_EQ(launch.size(), 1u);
  EXPECT_EQ(ReportForUri(launch[0], "k3y"), "8.8.8.8|button:default");
  // Four matches the three buttons' arguments plus the one launch attribute.
  EXPECT_EQ(Attributes(xml, "activationType").size(), 4u);
}

TEST(Toast, TextsAreEscapedAndUserDataSurvivesAnyBytes) {
  // The data holds the URI's own separators. Left unencoded, "%41" would read back as "A", and
  // "&token=no" would look like a second token, which ReportForUri refuses.
  const std::string data = "a&b <c> \"d\" 'e' %41 ?x=1&token=no 中";
  const std::string xml = ToastXml("<b>&</b>", "x\x01y", std::vector<std::string>{"P&\"q"}, data, "t");
  EXPECT_THAT(xml, HasSubstr("<text>&lt;b&gt;&amp;&lt;/b&gt;</text><text>x y</text>"));
  EXPECT_THAT(xml, Not(HasSubstr("<b>")));
  EXPECT_EQ(ReportForUri(Attributes(xml, "arguments").at(0), "t"), data + "|button:P&\"q");
}

TEST(Toast, OnlyOurOwnWellFormedUrisAreClicks) {
  // The index counts from zero and "%2C" separates the labels, so index 1 of "Ping%2CTcping" is
  // "Tcping".
  const std::string good = "pelkora:button?token=k3y&index=1&data=1.1.1.1&buttons=Ping%2CTcping";
  ASSERT_EQ(ReportForUri(good, "k3y"), "1.1.1.1|button:Tcping");
  // The scheme is matched without regard to letter case.
  EXPECT_EQ(ReportForUri("PELKORA:button?token=k3y&index=0&data=x&buttons=Ping", "k3y"), "x|button:Ping");
  // A button past the list reports the notification's data alone.
  EXPECT_EQ(ReportForUri("pelkora:button?token=k3y&index=7&data=x&buttons=Ping", "k3y"), "x");
  for (const char* bad : {
           "pelkora:button?token=k3z&index=1&data=1.1.1.1&buttons=Ping",   // another token
           "pelkora:button?token=k3&index=1&data=1.1.1.1&buttons=Ping",    // a prefix of it
           "pelkora:button?index=1&data=1.1.1.1&buttons=Ping",             // none
           "pelkora:button?token=k3y&token=k3y&index=1&data=x&buttons=P",  // repeated
           "pelkora:button?token=k3y&data=x&buttons=Ping",                 // no index
           "pelkora:button?token=k3y&index=-1&data=x&buttons=Ping",
           "pelkora:button?token=k3y&index=1&data=%4&buttons=Ping",  // bad encoding
           "pelkora:button?token=k3y&index=1&data=%zz&buttons=Ping",
           "pelkora:button?token=k3y&index=1&data=x&buttons=Ping&url=http://x",  // unknown part
           "pelkora:open?token=k3y&index=0&data=x&buttons=Ping",                 // open names no button
           "pelkora:run?token=k3y&data=x&buttons=Ping",
           "pelkora:button",
           "http:button?token=k3y&index=0&data=x&buttons=Ping",
           "",
       }) {
    // A refused URI gives nullopt, which differs from the index 7 case above, where the data is
    // still reported without a button.
    EXPECT_EQ(ReportForUri(bad, "k3y"), std::nullopt) << bad;
  }
  // The two empty tokens are equal here, so equality alone must not be enough to accept a URI.
  EXPECT_EQ(ReportForUri("pelkora:open?token=&data=x&buttons=", ""), std::nullopt);  // no token: nothing
}

}  // namespace
}  // namespace notifier
