// SPDX-License-Identifier: Apache-2.0
// Pelkora's own service as it ships: the real pelkora-service with the data
// this build made, started by the supervisor, asked through the application
// and the real lookup client over plain HTTP on loopback.
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "app_fixture.h"
#include "service_support.h"

namespace apptest {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the real service binary under the supervisor and checks both ways it must end: on Quit, and
// when its parent is killed. One test drives the whole application, from clipboard text through
// the HTTP client to the notification, then quits. The other starts this same test binary again as
// a child, which starts the service, writes down its process id and port, and kills itself, so the
// parent can watch that process end. Processes are found and followed through /proc, which ties
// these tests to Linux.
const auto* const kOpener = ::testing::AddGlobalTestEnvironment(new OpenerEnvironment);

app::ServiceOptions RealServiceOptions(int port, std::FILE* log) {
  app::ServiceOptions o;
  o.paths = {PELKORA_SERVICE, PELKORA_SERVICE_DATA};
  o.listen = "127.0.0.1:" + std::to_string(port);
  o.log = log;
  return o;
}

// The ids of this process's children that run `program`.
std::vector<pid_t> ChildrenRunning(const std::string& program) {
  std::vector<pid_t> found;
  char want[PATH_MAX];
  // The exe links in /proc name the resolved file, so the program's path must be resolved as well
  // to match. A program that does not exist gives an empty list.
  if (realpath(program.c_str(), want) == nullptr) return found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // A process may end during the walk, or its link may be unreadable. The error code overload
    // then returns an empty path instead of throwing, and the entry is skipped.
    if (std::filesystem::read_symlink(e.path() / "exe", ec).string() != want) continue;
    const std::string stat = ReadFile(e.path() / "stat");
    // The name in parentheses may hold spaces or a ")" itself, so reading starts after the last
    // one: "12 (a) b) S 7" gives state S and parent 7. If the process has gone the text is empty,
    // parent stays 0 and nothing matches.
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Gone, or a zombie that only waits for whoever adopted it to collect it.
bool Ended(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string state;
  rest >> state;
  return state == "Z" || state == "X";
}

class BundledService : public AppTest {
 protected:
  BundledService() { log_ = std::fopen(logPath_.c_str(), "w"); }
  ~BundledService() override {
    // The supervisor writes to log_, so the application that owns it must be gone before the file
    // is closed.
    Stop();
    app_.reset();
    if (log_ != nullptr) std::fclose(log_);
  }

  TempDir logDir_;
  std::string logPath_ = logDir_ / "supervisor.log";
  std::FILE* log_ = nullptr;
};

TEST_F(BundledService, LookupThroughTheApplicationAnswersFromTheDataAndQuitEndsTheService) {
  const int port = FreePort();
  // The application owns the supervisor, and this pointer only borrows it for polling. It is null
  // until newService has run, which is why the wait tests it before calling Ready.
  std::atomic<app::ServiceSupervisor*> supervisor{nullptr};
  app::Platform p = MakePlatform();
  p.newService = [&]() -> std::unique_ptr<app::ServiceSupervisor> {
    auto s = std::make_unique<app::ServiceSupervisor>(RealServiceOptions(port, log_));
    supervisor = s.get();
    return s;
  };
  ipquery::ClientOptions options;
  options.baseURL = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto client = std::make_shared<ipquery::Client>(options);
  // The callback holds its own share of the client, so the client lives as long as the platform's
  // lookup does.
  p.lookup = [client](std::string_view address) { return client->Get(address); };
  Launch(std::move(p));
  // Loading the data takes a few seconds in a sanitizer build.
  ASSERT_TRUE(
      WaitUntil([&] { return supervisor.load() != nullptr && supervisor.load()->Ready(); }, std::chrono::seconds(60)))
      << ReadFile(logPath_);

  app_->handleClipboardText("114.114.114.114");
  ASSERT_TRUE(shown_->WaitForCount(1));
  const Shown shown = shown_->All().at(0);
  EXPECT_EQ(shown.title, "检测到 IP");
  EXPECT_TRUE(shown.body.starts_with("IP：114.114.114.114\n国家省份城市：中国 江苏省 南京市\n运营商：")) << shown.body;
  EXPECT_EQ(shown.userData, "ip-114.114.114.114");
  EXPECT_TRUE(WaitUntil([&] { return Title(kAddress).starts_with("114.114.114.114 中国 江苏省 南京市"); }))
      << Title(kAddress);

  const std::vector<pid_t> services = ChildrenRunning(PELKORA_SERVICE);
  // Finding exactly one service before quitting gives meaning to the empty list afterwards;
  // otherwise a search that never matched would pass too.
  ASSERT_EQ(services.size(), 1u);
  const auto began = Clock::now();
  ASSERT_TRUE(ClickServed(kQuit));
  main_.join();
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(1));
  EXPECT_TRUE(ChildrenRunning(PELKORA_SERVICE).empty());
  // A zombie has no readable exe link and would be missing from the list above, so the process id
  // is checked as well.
  EXPECT_FALSE(Exists(services[0]));
  EXPECT_FALSE(Accepts(port));
}

// Run as the child of the test below: starts the service, writes down its
// process id and port, and dies without a word to it.
TEST(BundledServiceChild, StartsTheServiceAndDies) {
  const char* dir = std::getenv("PELKORA_TEST_LIFELINE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs only as a child";
  const int port = FreePort();
  app::ServiceSupervisor supervisor(RealServiceOptions(port, stderr));
  supervisor.Start();
  ASSERT_TRUE(WaitUntil([&] { return supervisor.Ready(); }, std::chrono::seconds(60)));
  const std::vector<pid_t> services = ChildrenRunning(PELKORA_SERVICE);
  ASSERT_EQ(services.size(), 1u);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the kill below.
  std::ofstream(std::string(dir) + "/service") << services[0] << " " << port << "\n";
  // SIGKILL cannot be caught and no destructor runs, so the supervisor gets no chance to stop the
  // service.
  kill(getpid(), SIGKILL);
}

TEST(BundledServiceLifeline, ServiceEndsWhenPelkoraDiesWithoutStoppingIt) {
  TempDir dir;
  char self[PATH_MAX];
  // Resolved here because "/proc/self/exe" would name env, not this test binary, once env is
  // running.
  ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
  Ran child = RunProgram({"env", "PELKORA_TEST_LIFELINE_DIR=" + dir.path(), self,
                          "--gtest_filter=BundledServiceChild.StartsTheServiceAndDies"});
  // A child whose own checks failed would exit normally with another status, so this also shows
  // that it got as far as the kill.
  ASSERT_EQ(child.status, -1) << child.out;  // killed
  std::istringstream written(ReadFile(dir / "service"));
  pid_t service = 0;
  int port = 0;
  ASSERT_TRUE(written >> service >> port) << child.out;
  const auto died = Clock::now();
  EXPECT_TRUE(WaitUntil([&] { return Ended(service); }, std::chrono::seconds(5)));
  EXPECT_LT(Clock::now() - died, std::chrono::seconds(2));
  EXPECT_FALSE(Accepts(port));
}

}  // namespace
}  // namespace apptest
