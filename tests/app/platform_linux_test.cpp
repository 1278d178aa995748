// SPDX-License-Identifier: Apache-2.0
// The application's Linux platform part: xdg-open and the XDG autostart entry, with
// a recording xdg-open early on PATH and a temporary home.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/autostart.h"
#include "app/platform.h"
#include "common/build_config.h"
#include "support.h"

namespace apptest {
namespace {

RecordedTool& Opener() {
  static RecordedTool tool("xdg-open");
  return tool;
}

class OpenerOnPath : public ::testing::Environment {
 public:
  void SetUp() override { PrependToPath({Opener().bin()}); }
};
const auto* const kOpener = ::testing::AddGlobalTestEnvironment(new OpenerOnPath);

std::string ThisExecutable() {
  char path[PATH_MAX];
  return realpath("/proc/self/exe", path) ? path : "";
}

class LinuxPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  TempDir home_;
};

TEST_F(LinuxPlatform, EntryPathFollowsTheEnvironment) {
  const std::string tail = "/autostart/com.marlowfen.pelkora.desktop";
  EXPECT_EQ(app::getLaunchAgentPath(), home_.path() + "/.config" + tail);
  setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
  EXPECT_EQ(app::getLaunchAgentPath(), home_.path() + "/cfg" + tail);
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(app::getLaunchAgentPath(), home_.path() + "/.config" + tail);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(app::getLaunchAgentPath(), ".config" + tail);
}

// When this binary runs as the child of the test below, it only enables.
TEST_F(LinuxPlatform, ChildEnables) {
  const char* home = getenv("PELKORA_TEST_CHILD_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as a child";
  setenv("HOME", home, 1);
  ASSERT_FALSE(app::setAutoStart(true));
}

TEST_F(LinuxPlatform, EnableWritesAValidEntryForTheResolvedExecutable) {
  // This very binary, started through a symbolic link.
  const std::string link = home_ / "pelkora-link";
  ASSERT_EQ(symlink(ThisExecutable().c_str(), link.c_str()), 0);
  Ran child =
      RunProgram({"env", "PELKORA_TEST_CHILD_HOME=" + home_.path(), link, "--gtest_filter=LinuxPlatform.ChildEnables"});
  ASSERT_EQ(child.status, 0) << child.out;

  const std::string entry = app::getLaunchAgentPath();
  EXPECT_TRUE(app::checkAutoStart());
  EXPECT_EQ(ReadFile(entry), app::AutostartEntry(ThisExecutable()).value());
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(ModeOf(entry), 0644u & ~mask);
  Ran check = RunProgram({"desktop-file-validate", entry});
  EXPECT_EQ(check.status, 0) << check.out;

  ASSERT_FALSE(app::setAutoStart(false));
  EXPECT_FALSE(app::checkAutoStart());
  EXPECT_FALSE(app::setAutoStart(false));  // already gone: what was asked for holds
}

TEST_F(LinuxPlatform, OpenURLStartsXdgOpenWithTheURLAlone) {
  Opener().Clear();
  const std::string url = std::string(pelkora::webBaseURL) + "ping/8.8.8.8";
  app::openURL(url);
  ASSERT_TRUE(Opener().WaitForCalls(1));
  EXPECT_EQ(Opener().Calls(), (std::vector<std::vector<std::string>>{{url}}));
  EXPECT_EQ(Opener().Streams(), std::vector<std::string>{"/dev/null\n/dev/null\n/dev/null\n"});
}

// Started where no desktop can be reached, the program ends at once and says
// that it did not run.
TEST_F(LinuxPlatform, ProgramWithoutADisplayFailsToStart) {
  // No session bus either: a Pelkora that runs on this desktop must not
  // make this start end as a second copy.
  Ran ran = RunProgram({"timeout", "30", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "GDK_BACKEND",
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", PELKORA_PROGRAM});
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("cannot open the display"), std::string::npos) << ran.out;
}

}  // namespace
}  // namespace apptest
