// SPDX-License-Identifier: Apache-2.0
// route_lab_run as a test of another build uses it: the command runs in the
// lab's client namespace with the lab's facts, its status comes back, and
// the lab is gone afterwards, also when the run is ended by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/spawn.h"
#include "tests/support/route_lab.h"

namespace pelkora::testing {
namespace {

using namespace std::chrono_literals;

// The lab namespaces left by route_lab_run process `pid`.
int leftFrom(pid_t pid) {
  int n = 0;
  const std::string prefix = "pkl" + std::to_string(pid) + "-";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
    if (e.path().filename().string().starts_with(prefix)) ++n;
  }
  return n;
}

TEST(RouteLabRun, RunsTheCommandInTheClientNamespaceWithTheLabsFacts) {
  ASSERT_EQ(geteuid(), 0u) << "the route lab needs root";
  std::string out;
  const int status = RunCapture({ROUTE_LAB_RUN, "--target", "noroute", "--", "sh", "-c",
                                 "echo \"$PELKORA_LAB_NETNS|$PELKORA_LAB_HOME_NETNS|$PELKORA_LAB_TARGET|"
                                 "$PELKORA_LAB_CLIENT_V4|$PELKORA_LAB_HOPS_V4\"; "
                                 "stat -L -c %i /proc/self/ns/net \"/run/netns/$PELKORA_LAB_NETNS\"; exit 7"},
                                out);
  EXPECT_EQ(status, 7) << out;
  std::istringstream lines(out);
  std::string facts, own, lab;
  std::getline(lines, facts);
  std::getline(lines, own);
  std::getline(lines, lab);
  struct stat home {};
  ASSERT_EQ(stat("/proc/self/ns/net", &home), 0);
  const std::string name = facts.substr(0, facts.find('|'));
  EXPECT_TRUE(name.starts_with("pkl")) << out;
  EXPECT_EQ(facts.substr(name.size()),
            "|" + std::to_string(home.st_ino) +
                "|noroute|113.96.1.254|113.96.1.1 202.97.94.1 59.43.182.1 4.69.1.1 67.215.1.1")
      << out;
  EXPECT_EQ(own, lab) << out;
  EXPECT_NE(own, std::to_string(home.st_ino)) << out;
  EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << "the lab is left: " << name;
}

TEST(RouteLabRun, ASignalEndsTheCommandAndTheLab) {
  ASSERT_EQ(geteuid(), 0u) << "the route lab needs root";
  const std::string started = ::testing::TempDir() + "route_lab_run_started";
  std::filesystem::remove(started);
  SpawnRequest r;
  r.argv = {ROUTE_LAB_RUN, "--", "sh", "-c", "touch \"$0\"; exec sleep 60", started};
  auto pid = Spawn(r);
  ASSERT_TRUE(pid) << pid.error().message();
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(std::filesystem::exists(started));
  EXPECT_GT(leftFrom(pid.value()), 0);
  kill(pid.value(), SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid.value(), &status, 0), pid.value());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);  // the command's end by the signal it was passed
  EXPECT_EQ(leftFrom(pid.value()), 0);
}

}  // namespace
}  // namespace pelkora::testing
