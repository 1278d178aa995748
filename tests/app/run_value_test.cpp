// SPDX-License-Identifier: Apache-2.0
// The Windows Run value's rules: its data, reading it back, and whether it
// starts this very program.
#include "app/run_value.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(RunValue, CommandQuotesAnAbsolutePathAndReadsBack) {
  for (const char* path : {R"(C:\Program Files\Pelkora\pelkora.exe)", R"(D:\工具\pelkora.exe)",
                           R"(\\server\share\pelkora.exe)", "c:/pelkora.exe"}) {
    const auto command = RunValueCommand(path);
    ASSERT_TRUE(command.ok()) << path;
    EXPECT_EQ(command.value(), "\"" + std::string(path) + "\"");
    EXPECT_EQ(RunValueProgram(command.value()), path);
  }
  for (const char* bad : {"pelkora.exe", R"(Pelkora\pelkora.exe)", "C:pelkora.exe", R"(C:\a"b\pelkora.exe)", ""}) {
    EXPECT_FALSE(RunValueCommand(bad).ok()) << bad;
  }
}

TEST(RunValue, ProgramOfDataWrittenByOthers) {
  EXPECT_EQ(RunValueProgram(R"(C:\Tools\pelkora.exe --quiet)"), R"(C:\Tools\pelkora.exe)");
  EXPECT_EQ(RunValueProgram(R"(  "C:\My Tools\pelkora.exe" --x)"), R"(C:\My Tools\pelkora.exe)");
  EXPECT_EQ(RunValueProgram(""), std::nullopt);
  EXPECT_EQ(RunValueProgram("   "), std::nullopt);
  EXPECT_EQ(RunValueProgram(R"("C:\unclosed)"), std::nullopt);
  EXPECT_EQ(RunValueProgram(R"("")"), std::nullopt);
}

TEST(RunValue, OnOnlyWhenItStartsThisProgramAndFollowsAMove) {
  const std::string self = R"(C:\Program Files\Pelkora\pelkora.exe)";
  const struct {
    std::optional<std::string> value;
    bool on;
    bool rewrite;
  } cases[] = {
      {std::nullopt, false, false},                                // off: left off
      {"\"" + self + "\"", true, false},                           // ours
      {R"("c:/program files/PELKORA/pelkora.exe")", true, false},  // the same file, spelt otherwise
      {R"("C:\Users\me\Downloads\pelkora.exe")", false, true},     // made before a move
      {"", false, true},                                           // unreadable: written again
      {R"("C:\Program Files\Pelkora\pelkora.exe.old")", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunValueOn(c.value, self), c.on) << c.value.value_or("(none)");
    EXPECT_EQ(RunValueNeedsRewrite(c.value, self), c.rewrite) << c.value.value_or("(none)");
  }
}

}  // namespace
}  // namespace app
