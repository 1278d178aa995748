// SPDX-License-Identifier: Apache-2.0
// The service's Windows layer under Wine: tools started in a job object,
// tcping over Winsock, ping's echoes through the ICMP API, the owner of a loopback peer, this program's own path
// and this machine's networks.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "address/address.h"
#include "service/kernel/peer_owner.h"
#include "service/probe/probe.h"
#include "service/self_path.h"
#include "service/tools/process.h"
#include "service/tools/target_policy.h"
#include "service/tools/tools.h"
#include "tests/support/loopback_port_windows.h"

namespace {

using service::tools::ToolProcess;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Beside this test program.
std::string ChildPath() {
  const auto u8 = (std::filesystem::u8path(service::SelfExePath()).parent_path() / TEST_CHILD).u8string();
  return std::string(u8.begin(), u8.end());
}
const std::string kChild = ChildPath();

struct Read {
  std::string text;
  bool ended = false;  // the pipe's writers are all gone
};

// Reads the overlapped output pipe until every writer has closed it or
// `within` has passed.
Read ReadUntilEnd(HANDLE pipe, std::chrono::milliseconds within) {
  Read r;
  const auto deadline = Clock::now() + within;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buf[4096];
  while (Clock::now() < deadline) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    BOOL ok = ReadFile(pipe, buf, sizeof buf, &n, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (WaitForSingleObject(event, static_cast<DWORD>(std::max<long long>(left.count(), 0))) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &ov);
        GetOverlappedResult(pipe, &ov, &n, TRUE);
        break;
      }
      ok = GetOverlappedResult(pipe, &ov, &n, FALSE);
    }
    if (!ok) {
      r.ended = GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    r.text.append(buf, n);
  }
  CloseHandle(event);
  return r;
}

bool ProcessEnded(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return true;  // gone already
  const bool ended = WaitForSingleObject(h, 2000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

DWORD GrandchildPid(const std::string& text) {
  const auto at = text.find("grandchild ");
  return at == std::string::npos ? 0 : static_cast<DWORD>(std::stoul(text.substr(at + 11)));
}

// The first part of the output, up to and including the line with `needle`.
std::string ReadUntil(HANDLE pipe, const std::string& needle) {
  std::string all;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (all.find(needle) == std::string::npos || all.back() != '\n') {
    if (Clock::now() > deadline) break;
    Read r = ReadUntilEnd(pipe, std::chrono::milliseconds(200));
    all += r.text;
    if (r.ended) break;
  }
  return all;
}

TEST(ToolProcessWindowsTest, EveryArgumentArrivesAsGiven) {
  const std::vector<std::string> args = {"plain",      "",         "two words", "quote\"inside", "trail\\",
                                         "dir with\\", "a\\\\\"b", "中文 参数", "%PATH%",        "& echo no shell"};
  std::vector<std::string> argv = {kChild, "args"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = ToolProcess::Start(argv);
  ASSERT_TRUE(p) << p.error().message();
  const Read r = ReadUntilEnd(p.value().OutputFd(), std::chrono::seconds(10));
  EXPECT_TRUE(r.ended);
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(r.text, expected);
  for (int i = 0; i < 200 && !p.value().Poll(); ++i) Sleep(10);
  EXPECT_EQ(p.value().Poll(), 0);
}

// Kill ends the job: the tool and what it started, so that nothing holds
// the pipe open after the run.
TEST(ToolProcessWindowsTest, KillEndsTheToolAndWhatItStarted) {
  auto p = ToolProcess::Start({kChild, "grandchild"});
  ASSERT_TRUE(p) << p.error().message();
  const std::string head = ReadUntil(p.value().OutputFd(), "grandchild ");
  const DWORD grandchild = GrandchildPid(head);
  ASSERT_NE(grandchild, 0u) << head;
  EXPECT_FALSE(p.value().Poll());
  const auto start = Clock::now();
  p.value().Kill();
  EXPECT_TRUE(p.value().Poll());
  EXPECT_TRUE(ReadUntilEnd(p.value().OutputFd(), std::chrono::seconds(5)).ended);
  EXPECT_TRUE(ProcessEnded(grandchild));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// A tool that ends and leaves a process behind: once its end is seen, the
// process left behind goes too.
TEST(ToolProcessWindowsTest, WhatAToolLeavesBehindEndsWithIt) {
  auto p = ToolProcess::Start({kChild, "orphan"});
  ASSERT_TRUE(p) << p.error().message();
  const DWORD grandchild = GrandchildPid(ReadUntil(p.value().OutputFd(), "grandchild "));
  ASSERT_NE(grandchild, 0u);
  std::optional<int> status;
  for (int i = 0; i < 500 && !(status = p.value().Poll()); ++i) Sleep(10);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(ProcessEnded(grandchild));
  EXPECT_TRUE(ReadUntilEnd(p.value().OutputFd(), std::chrono::seconds(5)).ended);
}

TEST(ToolProcessWindowsTest, AProgramThatCannotStartIsAnError) {
  auto missing = ToolProcess::Start({"C:\\no such folder\\tool.exe"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("cannot start C:\\no such folder\\tool.exe"));
  EXPECT_FALSE(ToolProcess::Start({"a\"b.exe"}));
  EXPECT_FALSE(ToolProcess::Start({}));
}

using pelkora::testing::LoopbackPort;
using pelkora::testing::Winsock;

struct TcpingCase {
  std::vector<std::string> args;
  bool listening;  // whether the port of a LoopbackPort is given and listened on
  std::string line;
  int status;
};

TEST(TcpingWindowsTest, ConnectsTimesAndSaysWhyNot) {
  Winsock ws;
  const std::vector<TcpingCase> cases = {
      {{"127.0.0.1"}, true, "成功 时间=", 0},
      {{"127.0.0.1"}, false, "失败: 连接被拒绝", 1},
      {{"127.1", "80"}, false, "参数错误", 2},
      {{"127.0.0.1", "0"}, false, "参数错误", 2},
  };
  for (const TcpingCase& c : cases) {
    LoopbackPort l(c.listening);
    ASSERT_NE(l.port(), 0);
    std::vector<std::string> argv = {kChild, "--tcping"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    if (c.args.size() == 1) argv.push_back(std::to_string(l.port()));
    auto p = ToolProcess::Start(argv);
    ASSERT_TRUE(p) << p.error().message();
    const Read r = ReadUntilEnd(p.value().OutputFd(), std::chrono::seconds(15));
    EXPECT_TRUE(r.ended);
    EXPECT_THAT(r.text, HasSubstr(c.line)) << c.args[0];
    std::optional<int> status;
    for (int i = 0; i < 500 && !(status = p.value().Poll()); ++i) Sleep(10);
    EXPECT_EQ(status, c.status) << r.text;
    if (c.status != 2) {
      EXPECT_THAT(r.text, HasSubstr("--- 127.0.0.1:" + std::to_string(l.port()) + " 共 4 次"));
    }
  }
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Wine's TCP table names no owning process (0 in every row): there the
// service cannot tell, and says why. Real Windows names the process.
TEST(PeerOwnersWindowsTest, UnderWineCannotTellAndSaysWhy) {
  if (!UnderWine()) return;
  Winsock ws;
  const auto owners = service::kernel::PeerOwners::Open();
  EXPECT_FALSE(owners->Supported());
  EXPECT_THAT(owners->Why(), HasSubstr("the TCP table names no owning process"));
  // Our own user is read from our token all the same.
  EXPECT_THAT(service::kernel::OwnUser(), testing::StartsWith("S-1-"));
}

TEST(PeerOwnersWindowsTest, NamesOurOwnUserForOurOwnConnections) {
  if (UnderWine()) return;  // the case above
  Winsock ws;
  const auto owners = service::kernel::PeerOwners::Open();
  ASSERT_TRUE(owners->Supported()) << owners->Why();
  const std::string own = service::kernel::OwnUser();
  EXPECT_THAT(own, testing::StartsWith("S-1-"));

  // A connection from another process of ours: the tcping child.
  LoopbackPort l(true);
  auto p = ToolProcess::Start({kChild, "--tcping", "127.0.0.1", std::to_string(l.port())});
  ASSERT_TRUE(p);
  const SOCKET accepted = accept(l.socket(), nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  const auto owner = owners->OwnerOfPeer(static_cast<service::kernel::SocketHandle>(accepted));
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_EQ(owner.value(), own);
  closesocket(accepted);

  // A socket that is no connection is a clear error, not an owner.
  EXPECT_FALSE(owners->OwnerOfPeer(static_cast<service::kernel::SocketHandle>(l.socket())));
}

TEST(SelfPathWindowsTest, IsThisProgram) {
  const std::string self = service::SelfExePath();
  EXPECT_THAT(self, testing::EndsWith("service_windows_test.exe"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(self)));
}

TEST(LocalNetworksWindowsTest, ListsLoopback) {
  const auto nets = service::tools::LocalNetworks::ReadInterfaces();
  const auto loopback = pelkora::ParseAddress("127.0.0.1");
  ASSERT_TRUE(loopback);
  bool found = false;
  for (const auto& n : nets) found = found || n.Contains(*loopback);
  EXPECT_TRUE(found) << nets.size() << " networks";
}

// The ping page runs this program's own ping; its echoes carry the payload
// size asked for, come back whole, and tell the reply's TTL (Wine's reply
// is the Linux kernel's loopback answer: 64).
TEST(PingWindowsTest, EchoesOfEverySizeThroughTheIcmpApi) {
  using namespace service;
  tools::ToolRequest request{pelkora::Tool::Ping, false, "127.0.0.1", {}};
  request.options.size = 1000;
  EXPECT_EQ(
      tools::ToolArgv(request, "C:\\p\\pelkora-service.exe"),
      (std::vector<std::string>{"C:\\p\\pelkora-service.exe", "--ping", "127.0.0.1", "count=4&interval=1&size=1000"}));
  probe::TransportRequest r;
  r.target = *pelkora::ParseAddress("127.0.0.1");
  for (const std::size_t size : {probe::kMinEchoPayload, std::size_t{1000}, probe::kMaxEchoPayload}) {
    SCOPED_TRACE(size);
    r.payloadSize = size;
    auto t = probe::MakeTransport(r);
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_FALSE(t.value()->Send(7, 128));
    const auto until = t.value()->Now() + std::chrono::seconds(2);
    std::vector<probe::Answer> answers;
    while (answers.empty() && t.value()->Now() < until) answers = t.value()->Wait(until);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].probe, 7u);
    EXPECT_EQ(answers[0].kind, probe::AnswerKind::Reached);
    EXPECT_EQ(answers[0].from, r.target);
    EXPECT_EQ(answers[0].ttl, 64);
  }
  for (const std::size_t size : {probe::kMinEchoPayload - 1, probe::kMaxEchoPayload + 1}) {
    r.payloadSize = size;
    EXPECT_FALSE(probe::MakeTransport(r)) << size;
  }
}

}  // namespace
