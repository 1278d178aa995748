// SPDX-License-Identifier: Apache-2.0
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

using pelkora::QuoteWindowsArgument;
using pelkora::WindowsCommandLine;

struct Case {
  std::string arg;
  std::string quoted;
};

// Microsoft's own examples of the parsing rules, read backwards, and the
// cases around them.
const std::vector<Case> kCases = {
    {"plain", "plain"},
    {"", "\"\""},
    {"a b", "\"a b\""},
    {"tab\there", "\"tab\there\""},
    {"line\nbreak", "\"line\nbreak\""},
    {"a\"b", "\"a\\\"b\""},
    {"\"", "\"\\\"\""},
    {"a\\\\b", "a\\\\b"},                // backslashes not before a quote stay as they are
    {"a\\\"b", "\"a\\\\\\\"b\""},        // a\"b: the backslash doubled, the quote escaped
    {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},  // a\\"b
    {"dir\\", "dir\\"},                  // no quotes needed: nothing is escaped
    {"my dir\\", "\"my dir\\\\\""},      // before the closing quote: doubled
    {"my dir\\\\", "\"my dir\\\\\\\\\""},
    {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
    {"中文 路径", "\"中文 路径\""},
    {"--", "--"},
    {"-n", "-n"},
    {"& calc.exe", "\"& calc.exe\""},  // no shell reads it: only the space needs quotes
};

TEST(WindowsCommandLineTest, QuotesEachArgumentByTheDocumentedRules) {
  for (const Case& c : kCases) EXPECT_EQ(QuoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLineTest, TheProgramNameIsQuotedWithoutEscapes) {
  auto line = WindowsCommandLine({"C:\\Program Files\\Pelkora\\pelkora-service.exe", "--tcping", "::1", "80"});
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(line.value(), "\"C:\\Program Files\\Pelkora\\pelkora-service.exe\" --tcping ::1 80");
}

TEST(WindowsCommandLineTest, RefusesWhatNoCommandLineCanCarry) {
  EXPECT_FALSE(WindowsCommandLine({}));
  EXPECT_FALSE(WindowsCommandLine({""}));
  EXPECT_FALSE(WindowsCommandLine({"a\"b.exe"}));
  EXPECT_FALSE(WindowsCommandLine({"a.exe", std::string("x\0y", 3)}));
}

#if defined(_WIN32)
std::wstring Wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The system's own reader gives every argument back.
TEST(WindowsCommandLineTest, CommandLineToArgvWReadsBackEveryArgument) {
  std::vector<std::string> argv = {"C:\\Program Files\\a b\\tool.exe"};
  for (const Case& c : kCases) argv.push_back(c.arg);
  auto line = WindowsCommandLine(argv);
  ASSERT_TRUE(line);
  int argc = 0;
  LPWSTR* got = CommandLineToArgvW(Wide(line.value()).c_str(), &argc);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(static_cast<std::size_t>(argc), argv.size());
  for (int i = 0; i < argc; ++i) EXPECT_EQ(std::wstring(got[i]), Wide(argv[static_cast<std::size_t>(i)])) << i;
  LocalFree(got);
}
#endif

}  // namespace
