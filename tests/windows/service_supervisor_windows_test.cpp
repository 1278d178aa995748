// SPDX-License-Identifier: Apache-2.0
// The bundled service's supervisor on Windows, under Wine, with a stand-in
// service (fake_service_windows.cpp) as a real child in its job object, on a
// real loopback port: ready only on the child's ready line, never because
// the port answers.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/service_supervisor.h"
#include "service/self_path.h"
#include "tests/support/loopback_port_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds within = 20s) {
  for (const auto until = Clock::now() + within; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (done()) return true;
  }
  return done();
}

using pelkora::testing::LoopbackPort;
using pelkora::testing::Winsock;

bool Accepts(int port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  closesocket(s);
  return ok;
}

// Whether the process of this id still runs.
bool Runs(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return false;
  const bool runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return runs;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One start of the stand-in, as it wrote it down.
struct Start {
  DWORD pid = 0;
  std::string key;
  std::string commandLine;
};

class SupervisorWindows : public ::testing::Test {
 protected:
  SupervisorWindows() {
    dir_ = fs::temp_directory_path() / ("pelkora-supervisor-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = _wfopen((dir_ / L"log").c_str(), L"wb");
  }
  ~SupervisorWindows() override {
    if (log_ != nullptr) std::fclose(log_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  app::ServiceOptions Options(const std::string& listen) {
    app::ServiceOptions o;
    o.paths = {Utf8(fs::u8path(service::SelfExePath()).parent_path() / FAKE_SERVICE), Utf8(dir_)};
    o.listen = listen;
    o.firstBackoff = 100ms;
    o.log = log_;
    return o;
  }
  void Put(const wchar_t* name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  std::string Log() { return ReadText(dir_ / L"log"); }
  std::size_t Occurrences(const std::string& text) {
    const std::string log = Log();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  std::vector<Start> Starts() {
    std::vector<Start> starts;
    std::istringstream lines(ReadText(dir_ / L"starts"));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t key = line.find(" key ");
      const std::size_t cmd = line.find(" cmd ");
      if (key == std::string::npos || cmd == std::string::npos) continue;
      starts.push_back({static_cast<DWORD>(std::stoul(line.substr(0, key))), line.substr(key + 5, cmd - key - 5),
                        line.substr(cmd + 5)});
    }
    return starts;
  }

  Winsock winsock_;
  fs::path dir_;
  std::FILE* log_ = nullptr;
};

TEST_F(SupervisorWindows, ReadyOnItsLineNotWhenThePortAnswersAndStopEndsTheChild) {
  // The child listens at once and says ready 1.5 s later, as a service
  // still loading its data would.
  Put(L"ready-delay-ms", "1500");
  const int port = LoopbackPort(false).port();
  app::ServiceSupervisor supervisor(Options("127.0.0.1:" + std::to_string(port)));
  supervisor.Start();
  ASSERT_TRUE(WaitUntil([&] { return Accepts(port); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(supervisor.Ready());
  ASSERT_TRUE(WaitUntil([&] { return supervisor.Ready(); }));

  const std::vector<Start> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  // The key came on its pipe; the command line, which every local user can
  // read, carries only the handles' numbers.
  EXPECT_EQ(starts[0].key, supervisor.Key());
  EXPECT_EQ(starts[0].key.size(), 43u);
  EXPECT_NE(starts[0].commandLine.find("--key-handle "), std::string::npos) << starts[0].commandLine;
  EXPECT_NE(starts[0].commandLine.find("--ready-handle "), std::string::npos) << starts[0].commandLine;
  EXPECT_EQ(starts[0].commandLine.find(starts[0].key), std::string::npos);

  const auto began = Clock::now();
  supervisor.Stop();
  EXPECT_LT(Clock::now() - began, 5s);
  EXPECT_FALSE(supervisor.Ready());
  EXPECT_FALSE(Runs(starts[0].pid));
  EXPECT_EQ(Log(), "");  // a start that goes well says nothing
}

// A child that holds the port but says something else, or nothing, is not
// ready: whatever answers on the port is not known to be ours.
TEST_F(SupervisorWindows, ChildWithoutTheRightLineIsNeverReady) {
  for (const char* say : {"ready 1\n", "", "ready"}) {
    SCOPED_TRACE(std::string("says '") + say + "'");
    fs::remove(dir_ / L"starts");
    Put(L"say", say);
    const int port = LoopbackPort(false).port();
    app::ServiceSupervisor supervisor(Options("127.0.0.1:" + std::to_string(port)));
    supervisor.Start();
    ASSERT_TRUE(WaitUntil([&] { return Accepts(port) && !Starts().empty(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(supervisor.Ready());
    const DWORD pid = Starts().at(0).pid;
    supervisor.Stop();
    EXPECT_FALSE(Runs(pid));
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(SupervisorWindows, PortTakenBySomeoneElseIsSaidOnceAndNeverReadyUntilItIsFreed) {
  LoopbackPort taken(/*listening=*/true);
  app::ServiceOptions o = Options(taken.listen());
  o.maxBackoff = 200ms;
  app::ServiceSupervisor supervisor(o);
  supervisor.Start();
  const std::string said = "pelkora: " + taken.listen() + " is in use by another program; lookups are off\n";
  ASSERT_TRUE(WaitUntil([&] { return Log() == said && Starts().size() >= 2; }));
  // The port answers all along (the other program's), and is never taken
  // for ours.
  for (const auto until = Clock::now() + 1s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    ASSERT_FALSE(supervisor.Ready());
  }
  EXPECT_EQ(Occurrences("is in use"), 1u);

  taken.Release();
  ASSERT_TRUE(WaitUntil([&] { return supervisor.Ready(); }));
  EXPECT_EQ(Occurrences("pelkora: pelkora-service is up on " + taken.listen() + "; lookups are on\n"), 1u);
}

TEST_F(SupervisorWindows, ChildThatEndsIsToldWithItsStatusAndStartedAgainWithANewKey) {
  app::ServiceSupervisor supervisor(Options(LoopbackPort(false).listen()));
  supervisor.Start();
  ASSERT_TRUE(WaitUntil([&] { return supervisor.Ready(); }));
  const Start first = Starts().at(0);
  HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, first.pid);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(TerminateProcess(child, 9));
  CloseHandle(child);
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2 && supervisor.Ready(); }));
  EXPECT_EQ(Occurrences("pelkora: pelkora-service exited with status 9; lookups are off, restarting in 100 ms\n"), 1u);
  EXPECT_EQ(Occurrences("; lookups are on\n"), 1u);
  EXPECT_NE(Starts().at(1).key, first.key);
  EXPECT_EQ(supervisor.Key(), Starts().at(1).key);
}

}  // namespace
