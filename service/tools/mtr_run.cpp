// SPDX-License-Identifier: Apache-2.0
#include "service/tools/mtr_run.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <string_view>
#include <thread>

#include "address/address.h"
#if !defined(_WIN32)
#include "common/spawn.h"
#endif
#include "service/tools/mtr.h"
#include "service/tools/tools.h"

namespace service::tools {

int ParseMtrRounds(std::string_view text) {
  if (text.empty() || text.size() > 3 || text[0] == '0') return 0;
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= kMtrMaxRounds ? v : 0;
}

// The rounds run traceroute through posix_spawn; Windows has no round
// driver yet.
#if !defined(_WIN32)
int RunMtr(const std::string& address, const std::string& rounds, const MtrOptions& options, int outFd) {
  const auto parsed = pelkora::ParseAddress(address);
  const int count = ParseMtrRounds(rounds);
  if (!parsed || count == 0 || address.empty() || address[0] == '-') {
    WriteLine(outFd, "参数错误: 需要 IP 地址和 1-" + std::to_string(kMtrMaxRounds) + " 之间的轮数");
    return 2;
  }
  ToolRequest round;
  round.tool = Tool::Traceroute;
  round.ipv6 = !pelkora::IsIPv4Mapped(*parsed);
  round.address = address;
  round.options.protocol = options.protocol;
  round.options.port = options.port;
  round.options.probes = options.probes;
  pelkora::SpawnRequest request;
  request.argv = ToolArgv(round, "");
  request.searchPath = request.argv[0].find('/') == std::string::npos;
  request.out = pelkora::ChildStream::From(outFd);
  request.err = pelkora::ChildStream::From(outFd);
  request.defaultAllSignals = true;

  using Clock = std::chrono::steady_clock;
  for (int i = 1; i <= count; ++i) {
    const auto start = Clock::now();
    if (!WriteLine(outFd, MtrRoundStartLine(i, count))) return 1;
    const auto pid = pelkora::Spawn(request);
    if (!pid) {
      WriteLine(outFd, "无法启动 traceroute: " + pid.error().message());
      return 1;
    }
    int status = 0;
    while (waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
    }
    if (!WriteLine(outFd, MtrRoundEndLine(i))) return 1;
    if (i < count) {
      const auto next = start + options.interval;
      if (next > Clock::now()) std::this_thread::sleep_until(next);
    }
  }
  return 0;
}

#endif

}  // namespace service::tools
