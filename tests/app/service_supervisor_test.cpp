// SPDX-License-Identifier: Apache-2.0
// The bundled service's supervisor with a stand-in service as a real child
// process on a real loopback port.
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "app/service_supervisor.h"
#include "service_support.h"
#include "support.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The process's command line (and on macOS its environment), as every local
// user can read it.
std::string CommandLine(pid_t pid) {
#if defined(__APPLE__)
  int mib[3] = {CTL_KERN, KERN_PROCARGS2, static_cast<int>(pid)};
  std::size_t size = 0;
  if (sysctl(mib, 3, nullptr, &size, nullptr, 0) != 0) return "";
  std::string args(size, '\0');
  if (sysctl(mib, 3, args.data(), &size, nullptr, 0) != 0) return "";
  args.resize(size);
  return args;
#else
  return ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
#endif
}

class Supervisor : public ::testing::Test {
 protected:
  Supervisor() { log_ = std::fopen(logPath_.c_str(), "w"); }
  ~Supervisor() override {
    if (log_ != nullptr) std::fclose(log_);
  }

  app::ServiceOptions Options(const std::string& listen) { return FakeServiceOptions(data_.path(), listen, log_); }
  std::vector<FakeStart> Starts() { return FakeStarts(data_.path()); }
  std::string Log() { return ReadFile(logPath_); }
  std::size_t Occurrences(const std::string& text) {
    const std::string log = Log();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  TempDir data_;
  TempDir logDir_;
  std::string logPath_ = logDir_ / "log";
  std::FILE* log_ = nullptr;
};

TEST_F(Supervisor, ReadyOnceItsChildHoldsThePortAndStopEndsTheChild) {
  const int port = FreePort();
  app::ServiceSupervisor supervisor(Options("127.0.0.1:" + std::to_string(port)));
  EXPECT_FALSE(supervisor.Ready());
  supervisor.Start();
  ASSERT_TRUE(WaitUntil([&] { return supervisor.Ready(); }));
  EXPECT_TRUE(Accepts(port));

  const std::vector<FakeStart> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  // Its standard streams and the three pipes: nothing else of ours.
  EXPECT_EQ(starts[0].fds, "fds 0 1 2 3 4 5");
  // The key came on its pipe, random and URL-safe, and is not on the command
  // line, which every local user can read.
  const std::string key = supervisor.Key();
  EXPECT_EQ(starts[0].key, key);
  EXPECT_EQ(key.size(), 43u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  const std::string cmdline = CommandLine(starts[0].pid);
  EXPECT_NE(cmdline.find("--key-fd"), std::string::npos);
  EXPECT_EQ(cmdline.find(key), std::string::npos);

  const auto began = Clock::now();
  supervisor.Stop();
  EXPECT_LT(Clock::now() - began, 1s);
  EXPECT_FALSE(supervisor.Ready());
  EXPECT_FALSE(Exists(starts[0].pid));  // ended and collected
  supervisor.Stop();                    // again: nothing to do
  EXPECT_EQ(Log(), "");                 // a start that goes well says nothing
}

TEST_F(Supervisor, PortTakenBySomeoneElseIsSaidOnceAndTriedAgainOnlyAtThePauses) {
  LoopbackPort taken(/*listening=*/true);
  app::ServiceOptions o = Options(taken.listen());
  o.maxBackoff = 200ms;
  app::ServiceSupervisor supervisor(o);
  supervisor.Start();
  const std::string said = "pelkora: " + taken.listen() + " is in use by another program; lookups are off\n";
  ASSERT_TRUE(WaitUntil([&] { return Log() == said; }));

  // Pauses of 100, 200, 200 ... ms: a handful of tries in a second, never
  // a loop, and never ready while the port is someone else's.
  const auto until = Clock::now() + 1s;
  while (Clock::now() < until) {
    ASSERT_FALSE(supervisor.Ready());
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(Starts().size(), 2u);
  EXPECT_LE(Starts().size(), 8u);
  EXPECT_EQ(Occurrences("is in use"), 1u);

  // Once the port is free, the next try takes it.
  taken.Release();
  ASSERT_TRUE(WaitUntil([&] { return supervisor.Ready(); }));
  EXPECT_EQ(Occurrences("pelkora: pelkora-service is up on " + taken.listen() + "; lookups are on\n"), 1u);
}

TEST_F(Supervisor, ChildThatDiesIsRestartedAfterAPauseThatDoublesUntilItRanLongEnough) {
  app::ServiceOptions o = Options("127.0.0.1:" + std::to_string(FreePort()));
  o.firstBackoff = 300ms;
  o.healthyRun = 1500ms;
  app::ServiceSupervisor supervisor(o);
  supervisor.Start();
  ASSERT_TRUE(WaitUntil([&] { return supervisor.Ready(); }));

  // Kills the latest child and returns how long until a new one is ready.
  auto killAndTime = [&] {
    const std::size_t before = Starts().size();
    EXPECT_EQ(kill(Starts().back().pid, SIGKILL), 0);
    const auto killed = Clock::now();
    EXPECT_TRUE(WaitUntil([&] { return !supervisor.Ready(); }));
    EXPECT_TRUE(WaitUntil([&] { return supervisor.Ready() && Starts().size() == before + 1; }));
    return Clock::now() - killed;
  };
  EXPECT_GE(killAndTime(), 300ms);
  EXPECT_GE(killAndTime(), 600ms);
  // A run longer than healthyRun starts the pauses over.
  std::this_thread::sleep_for(1600ms);
  const auto third = killAndTime();
  EXPECT_GE(third, 300ms);
  EXPECT_LT(third, 600ms);

  EXPECT_EQ(Occurrences("pelkora: pelkora-service was ended by signal 9; lookups are off, restarting in 300 ms\n"), 2u);
  EXPECT_EQ(Occurrences("restarting in 600 ms\n"), 1u);
  EXPECT_EQ(Occurrences("; lookups are on\n"), 3u);
  // Every start has a key of its own, and the latest is the one in use.
  const std::vector<FakeStart> starts = Starts();
  ASSERT_EQ(starts.size(), 4u);
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_NE(starts[i].key, starts[i - 1].key);
  EXPECT_EQ(supervisor.Key(), starts.back().key);
}

TEST_F(Supervisor, ChildThatIgnoresSIGTERMIsKilledAfterItsGrace) {
  WriteFile(data_ / "ignore-term", "");
  app::ServiceSupervisor supervisor(Options("127.0.0.1:" + std::to_string(FreePort())));
  supervisor.Start();
  ASSERT_TRUE(WaitUntil([&] { return supervisor.Ready(); }));
  const auto began = Clock::now();
  supervisor.Stop();
  const auto took = Clock::now() - began;
  EXPECT_GE(took, 500ms);  // it was given its grace
  // Then it is killed, not waited for: the bound leaves room for a busy
  // machine to tear a sanitized process down, far below a hang.
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(Exists(Starts().at(0).pid));
}

// A stopped service has not ended: it stays the supervisor's child and
// lookups come back once it runs again. A stop while it is stopped still
// ends it at once. It sits in a process group of its own, away from a
// terminal's Ctrl-Z.
TEST_F(Supervisor, StoppedChildIsNotEndedAndStopStillEndsItWithinASecond) {
  const int port = FreePort();
  app::ServiceSupervisor supervisor(Options("127.0.0.1:" + std::to_string(port)));
  supervisor.Start();
  ASSERT_TRUE(WaitUntil([&] { return supervisor.Ready(); }));
  const pid_t child = Starts().at(0).pid;
  EXPECT_EQ(getpgid(child), child);
  EXPECT_NE(getpgid(child), getpgid(0));

  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(supervisor.Ready());
    ASSERT_EQ(kill(child, SIGCONT), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(supervisor.Ready());
    EXPECT_TRUE(Accepts(port));
  }
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_EQ(Log(), "");

  ASSERT_EQ(kill(child, SIGSTOP), 0);
  std::this_thread::sleep_for(100ms);
  const auto began = Clock::now();
  supervisor.Stop();
  EXPECT_LT(Clock::now() - began, 1s);
  EXPECT_FALSE(Exists(child));
}

TEST_F(Supervisor, StopDuringThePauseBeforeARestartDoesNotWaitItOut) {
  app::ServiceOptions o = Options("127.0.0.1:" + std::to_string(FreePort()));
  o.firstBackoff = 1h;
  app::ServiceSupervisor supervisor(o);
  supervisor.Start();
  ASSERT_TRUE(WaitUntil([&] { return supervisor.Ready(); }));
  ASSERT_EQ(kill(Starts().at(0).pid, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return Occurrences("restarting in 3600 s") == 1; }));
  const auto began = Clock::now();
  supervisor.Stop();
  EXPECT_LT(Clock::now() - began, 1s);
  EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(Supervisor, ProgramThatCannotStartIsReportedAndNeverReady) {
  app::ServiceOptions o = Options("127.0.0.1:" + std::to_string(FreePort()));
  o.paths.executable = data_ / "no-such-service";
  app::ServiceSupervisor supervisor(o);
  supervisor.Start();
  ASSERT_TRUE(WaitUntil([&] { return Occurrences("pelkora: cannot start " + o.paths.executable) >= 2; }));
  EXPECT_FALSE(supervisor.Ready());
  supervisor.Stop();
}

TEST(FindService, TheProgramBesideTheExecutableWithTheFirstDataFolderThere) {
  TempDir root;
  const std::string bin = root / "prefix/bin";
  const std::vector<std::string> layout = {"data", "../share/pelkora/data"};

  // Missing, then not executable: not found.
  EXPECT_EQ(app::FindService(bin, layout), std::nullopt);
  WriteFile(bin + "/pelkora-service", "", 0644);
  WriteFile(root / "prefix/share/pelkora/data/ipv4.xdb", "");
  EXPECT_EQ(app::FindService(bin, layout), std::nullopt);

  // The install prefix's data, until data sits beside the program.
  chmod((bin + "/pelkora-service").c_str(), 0755);
  std::optional<app::ServicePaths> found = app::FindService(bin, layout);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->executable, bin + "/pelkora-service");
  EXPECT_EQ(found->dataDir, root / "prefix/share/pelkora/data");
  WriteFile(bin + "/data/ipv4.xdb", "");
  found = app::FindService(bin, layout);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->dataDir, bin + "/data");

  // A program without any of its data folders is not found either.
  EXPECT_EQ(app::FindService(bin, {"../Resources/data"}), std::nullopt);
}

}  // namespace
}  // namespace apptest
