// SPDX-License-Identifier: Apache-2.0
#include "app/launch.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace app {
namespace {

using apptest::ReadFile;
using apptest::RecordedTool;
using apptest::TempDir;
using apptest::WaitUntil;

// Arguments that a shell would have split, expanded or run.
const std::vector<std::string> kAwkwardArgs = {
    "https://ip.example/ping/8.8.8.8", "two words", "", "$(touch pwned)", "a;b|c&d", "'\"`\\", "-x",
};

bool Reaped(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Launcher, StartsTheProgramWithExactlyItsArgumentsAndNullStreams) {
  RecordedTool tool("pelkora-test-tool");
  Launcher launcher;
  std::vector<std::string> argv = {tool.bin() + "/pelkora-test-tool"};
  argv.insert(argv.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());

  pelkora::Result<pid_t> pid = launcher.Start(argv);
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  ASSERT_TRUE(tool.WaitForCalls(1));
  EXPECT_EQ(tool.Calls().at(0), kAwkwardArgs);
  EXPECT_EQ(tool.Streams().at(0), "/dev/null\n/dev/null\n/dev/null\n");
  // Collected once it has ended: no zombie stays behind.
  EXPECT_TRUE(WaitUntil([&] { return Reaped(pid.value()); }));
}

TEST(Launcher, ReturnsWithoutWaitingAndCollectsTheChildWhenItEnds) {
  TempDir dir;
  const std::string fifo = dir / "hold";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  apptest::WriteFile(dir / "hold-on", "#!/bin/sh\nread x < \"$1\"\n", 0755);
  Launcher launcher;

  // Start returns while the child waits for us.
  pelkora::Result<pid_t> pid = launcher.Start({dir / "hold-on", fifo});
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  EXPECT_FALSE(Reaped(pid.value()));

  // Opening the fifo meets the child's open; closing it lets the child end.
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(WaitUntil([&] { return Reaped(pid.value()); }));
}

TEST(Launcher, ChildGetsNoDescriptorBeyondItsStandardStreams) {
  TempDir dir;
  apptest::WriteFile(dir / "list-fds", "#!/bin/sh\nls /dev/fd > \"$1\"\n", 0755);
  // A descriptor that some library left inheritable.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  Launcher launcher;
  ASSERT_TRUE(launcher.Start({dir / "list-fds", dir / "fds"}).ok());
  close(leaked);
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(dir / "fds").empty(); }));
  // 0, 1, 2, and the descriptor of the redirection to the output file.
  EXPECT_EQ(ReadFile(dir / "fds"), "0\n1\n2\n3\n");
}

TEST(Launcher, MissingProgramIsAnError) {
  Launcher launcher;
  EXPECT_FALSE(launcher.Start({"pelkora-test-no-such-program"}).ok());
  EXPECT_FALSE(launcher.Start({}).ok());
}

TEST(RunAndWait, FeedsExactlyTheBytesAndWaitsForTheEnd) {
  RecordedTool tool("pelkora-test-copy");
  const std::string big(1 << 20, 'x');
  for (const std::string& input :
       std::vector<std::string>{"8.8.8.8", "", "2001:db8::1\n", "第一行\r\n第二行\t", std::string("a\0b", 3), big}) {
    SCOPED_TRACE(input.substr(0, 20));
    EXPECT_FALSE(RunAndWait({tool.bin() + "/pelkora-test-copy", "-"}, input));
  }
  // Each run had ended, recordings complete, when RunAndWait returned.
  std::vector<std::string> inputs = tool.Inputs();
  std::sort(inputs.begin(), inputs.end());
  std::vector<std::string> want = {"8.8.8.8", "", "2001:db8::1\n", "第一行\r\n第二行\t", std::string("a\0b", 3), big};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(inputs, want);
  for (const std::string& streams : tool.Streams()) {
    EXPECT_EQ(streams.substr(streams.find('\n')), "\n/dev/null\n/dev/null\n");
  }
}

TEST(RunAndWait, FailuresAreErrors) {
  TempDir dir;
  apptest::WriteFile(dir / "fails", "#!/bin/sh\ncat >/dev/null\nexit 3\n", 0755);
  apptest::WriteFile(dir / "killed", "#!/bin/sh\nkill -9 $$\n", 0755);
  apptest::WriteFile(dir / "deaf", "#!/bin/sh\nexit 0\n", 0755);

  EXPECT_TRUE(RunAndWait({dir / "fails"}, "text"));
  EXPECT_TRUE(RunAndWait({dir / "killed"}, "text"));
  EXPECT_TRUE(RunAndWait({"pelkora-test-no-such-program"}, "text"));
  // A child that stops reading: an error, and no SIGPIPE for us, neither
  // delivered nor left pending.
  EXPECT_TRUE(RunAndWait({dir / "deaf"}, std::string(4 << 20, 'x')));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
}  // namespace app
