// SPDX-License-Identifier: Apache-2.0
// The macOS platform part of the application, run on Linux: the system tools are
// recording stand-ins early on PATH, the home folder a temporary one.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/autostart.h"
#include "app/platform.h"
#include "common/build_config.h"
#include "support.h"

namespace apptest {
namespace {

struct Tools {
  RecordedTool open{"open"};
  RecordedTool pbcopy{"pbcopy"};
  RecordedTool pbcopyFailing{"pbcopy", "exit 1\n"};
  RecordedTool launchctl{"launchctl", "exit 5\n"};  // complains; ignored
};

Tools& TheTools() {
  static Tools tools;
  return tools;
}

class ToolsOnPath : public ::testing::Environment {
 public:
  void SetUp() override { PrependToPath({TheTools().open.bin(), TheTools().pbcopy.bin(), TheTools().launchctl.bin()}); }
};
const auto* const kTools = ::testing::AddGlobalTestEnvironment(new ToolsOnPath);

std::string ThisExecutable() {
  char path[PATH_MAX];
  return realpath("/proc/self/exe", path) ? path : "";
}

class DarwinPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    for (RecordedTool* t : {&TheTools().open, &TheTools().pbcopy, &TheTools().launchctl}) t->Clear();
  }
  TempDir home_;
};

TEST_F(DarwinPlatform, LaunchAgentPathIsUnderHome) {
  EXPECT_EQ(app::getLaunchAgentPath(), home_.path() + "/Library/LaunchAgents/com.marlowfen.pelkora.plist");
  setenv("HOME", (home_.path() + "//sub/./").c_str(), 1);
  EXPECT_EQ(app::getLaunchAgentPath(), home_.path() + "/sub/Library/LaunchAgents/com.marlowfen.pelkora.plist");
  setenv("HOME", "", 1);
  EXPECT_EQ(app::getLaunchAgentPath(), "Library/LaunchAgents/com.marlowfen.pelkora.plist");
  unsetenv("HOME");
  EXPECT_EQ(app::getLaunchAgentPath(), "Library/LaunchAgents/com.marlowfen.pelkora.plist");
}

TEST_F(DarwinPlatform, EnableWritesTheAgentForThisExecutableAndOnlyUnloads) {
  const std::string agent = app::getLaunchAgentPath();
  EXPECT_FALSE(app::checkAutoStart());
  ASSERT_FALSE(app::setAutoStart(true));
  EXPECT_TRUE(app::checkAutoStart());
  EXPECT_EQ(ReadFile(agent), app::LaunchAgentPlist(ThisExecutable()));
  ASSERT_TRUE(TheTools().launchctl.WaitForCalls(1));
  EXPECT_EQ(TheTools().launchctl.Calls(), (std::vector<std::vector<std::string>>{{"unload", agent}}));

  // Enabling again rewrites it whole.
  WriteFile(agent, std::string(4000, '#'));
  ASSERT_FALSE(app::setAutoStart(true));
  EXPECT_EQ(ReadFile(agent), app::LaunchAgentPlist(ThisExecutable()));

  TheTools().launchctl.Clear();
  ASSERT_FALSE(app::setAutoStart(false));
  EXPECT_FALSE(app::checkAutoStart());
  EXPECT_EQ(TheTools().launchctl.Calls(), (std::vector<std::vector<std::string>>{{"unload", agent}}));
  // Already gone: still what was asked for.
  EXPECT_FALSE(app::setAutoStart(false));
}

// The login-started copy of the program is launchd's job (XPC_SERVICE_NAME
// names its label): unloading it would send it SIGTERM, so on and off only
// write and remove the file. Any other value, such as the one an app opened
// from Finder gets, still unloads.
TEST_F(DarwinPlatform, TheLoginItemJobNeverUnloadsItself) {
  const std::string agent = app::getLaunchAgentPath();
  for (const char* name : {"com.marlowfen.pelkora", "application.com.marlowfen.pelkora.1234.5678", "0"}) {
    SCOPED_TRACE(name);
    const bool job = std::string(name) == "com.marlowfen.pelkora";
    setenv("XPC_SERVICE_NAME", name, 1);
    TheTools().launchctl.Clear();
    ASSERT_FALSE(app::setAutoStart(true));
    EXPECT_TRUE(app::checkAutoStart());
    ASSERT_FALSE(app::setAutoStart(false));
    EXPECT_FALSE(app::checkAutoStart());
    // launchctl is waited for: its calls are all recorded by now.
    if (job) {
      EXPECT_EQ(TheTools().launchctl.Calls(), (std::vector<std::vector<std::string>>{}));
    } else {
      ASSERT_TRUE(TheTools().launchctl.WaitForCalls(2));
      EXPECT_EQ(TheTools().launchctl.Calls(),
                (std::vector<std::vector<std::string>>{{"unload", agent}, {"unload", agent}}));
    }
  }
  unsetenv("XPC_SERVICE_NAME");
}

TEST_F(DarwinPlatform, OpenURLStartsOpenWithTheURLAlone) {
  const std::string url = std::string(pelkora::webBaseURL) + "tcping_ipv6/2001:db8::1";
  app::openURL(url);
  ASSERT_TRUE(TheTools().open.WaitForCalls(1));
  EXPECT_EQ(TheTools().open.Calls(), (std::vector<std::vector<std::string>>{{url}}));
  EXPECT_EQ(TheTools().open.Streams(), std::vector<std::string>{"/dev/null\n/dev/null\n/dev/null\n"});
}

TEST_F(DarwinPlatform, CopyFeedsPbcopyTheExactBytesAndReportsItsFailure) {
  ASSERT_FALSE(app::copyToClipboard("2001:db8::1"));
  EXPECT_EQ(TheTools().pbcopy.Calls(), (std::vector<std::vector<std::string>>{{}}));
  EXPECT_EQ(TheTools().pbcopy.Inputs(), std::vector<std::string>{"2001:db8::1"});

  const std::string path = std::string(getenv("PATH"));
  setenv("PATH", (TheTools().pbcopyFailing.bin() + ":" + path).c_str(), 1);
  EXPECT_TRUE(app::copyToClipboard("8.8.8.8"));
  setenv("PATH", "/nonexistent", 1);
  EXPECT_TRUE(app::copyToClipboard("8.8.8.8"));
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace apptest
