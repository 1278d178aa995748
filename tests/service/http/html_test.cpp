// SPDX-License-Identifier: Apache-2.0
// The pages' shell: escaping and the error pages.
#include "service/http/html.h"

#include <gtest/gtest.h>

#include <string>

namespace service::http {
namespace {

TEST(Html, HtmlEscapingCoversMarkupControlsAndBrokenUtf8) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("a\x01\x1b[31mb\tc"), "a[31mb\tc");
  EXPECT_EQ(HtmlEscape("内网IP"), "内网IP");
  EXPECT_EQ(HtmlEscape("\xe5\x86"), "\xef\xbf\xbd\xef\xbf\xbd");                  // cut sequence
  EXPECT_EQ(HtmlEscape("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");                  // overlong '/'
  EXPECT_EQ(HtmlEscape("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
}

TEST(Html, ErrorPagesEscapeTheirReason) {
  const std::string page = ErrorPage(403, "<b>不允许</b>");
  EXPECT_NE(page.find("403"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;不允许"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

}  // namespace
}  // namespace service::http
