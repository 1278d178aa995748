// SPDX-License-Identifier: Apache-2.0
#include "service/tools/mtr_run.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "address/address.h"
#include "common/spawn.h"
#include "service/tools/mtr.h"
#include "service/tools/tools.h"

namespace service::tools {
namespace {

bool writeLine(int fd, std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, -1);
        continue;
      }
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int ParseMtrRounds(std::string_view text) {
  if (text.empty() || text.size() > 3 || text[0] == '0') return 0;
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= kMtrMaxRounds ? v : 0;
}

int RunMtr(const std::string& address, const std::string& rounds, const MtrOptions& options, int outFd) {
  const auto parsed = pelkora::ParseAddress(address);
  const int count = ParseMtrRounds(rounds);
  if (!parsed || count == 0 || address.empty() || address[0] == '-') {
    writeLine(outFd, "参数错误: 需要 IP 地址和 1-" + std::to_string(kMtrMaxRounds) + " 之间的轮数");
    return 2;
  }
  ToolRequest round;
  round.tool = Tool::Traceroute;
  round.ipv6 = !pelkora::IsIPv4Mapped(*parsed);
  round.address = address;
  pelkora::SpawnRequest request;
  request.argv = ToolArgv(round, "");
  request.searchPath = request.argv[0].find('/') == std::string::npos;
  request.out = pelkora::ChildStream::From(outFd);
  request.err = pelkora::ChildStream::From(outFd);
  request.defaultAllSignals = true;

  using Clock = std::chrono::steady_clock;
  for (int i = 1; i <= count; ++i) {
    const auto start = Clock::now();
    if (!writeLine(outFd, MtrRoundStartLine(i, count))) return 1;
    const auto pid = pelkora::Spawn(request);
    if (!pid) {
      writeLine(outFd, "无法启动 traceroute: " + pid.error().message());
      return 1;
    }
    int status = 0;
    while (waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
    }
    if (!writeLine(outFd, MtrRoundEndLine(i))) return 1;
    if (i < count) {
      const auto next = start + options.interval;
      if (next > Clock::now()) std::this_thread::sleep_until(next);
    }
  }
  return 0;
}

}  // namespace service::tools
