// SPDX-License-Identifier: Apache-2.0
#include "service/http/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace service::http {
namespace {

// What the writer produces must read back as the text it was given, with
// bytes that are not UTF-8 read as U+FFFD.
TEST(JsonWriter, EscapesWhatJsonNeedsAndReplacesBrokenUtf8) {
  const struct {
    std::string in;
    std::string json;  // the writer's text
    std::string back;  // the parsed string
  } cases[] = {
      {"", R"("")", ""},
      {"内网IP", R"("内网IP")", "内网IP"},
      {"a\"b\\c/", R"("a\"b\\c/")", "a\"b\\c/"},
      {std::string("\x00\x01\n\x1f\x7f", 5),
       R"("\u0000\u0001\u000a\u001f)"
       "\x7f\"",
       std::string("\x00\x01\n\x1f\x7f", 5)},
      {"x\xff\xfey", "\"x\xef\xbf\xbd\xef\xbf\xbdy\"", "x\xef\xbf\xbd\xef\xbf\xbdy"},
      {"\xe5\x86", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\xef\xbf\xbd\xef\xbf\xbd"},  // cut
      {"\xed\xa0\x80!", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!\"",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!"},  // surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.json);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), c.back);
  }
  std::string n;
  AppendJsonUint(n, 0);
  n += ',';
  AppendJsonUint(n, 4294967295u);
  EXPECT_EQ(n, "0,4294967295");
}

}  // namespace
}  // namespace service::http
