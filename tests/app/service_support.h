// SPDX-License-Identifier: Apache-2.0
// The bundled service's stand-in (fake_service.cpp) and loopback ports for
// the supervisor's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "app/service_supervisor.h"
#include "support.h"

namespace apptest {

// A loopback socket bound to a port the system chose; listening when asked.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    if (listening) ::listen(fd_, 4);
  }
  ~LoopbackPort() { Release(); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  int port() const { return port_; }
  std::string listen() const { return "127.0.0.1:" + std::to_string(port_); }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port nobody holds (for a moment: the system hands out ports in turn).
inline int FreePort() { return LoopbackPort(false).port(); }

// Whether something accepts connections on the loopback port.
inline bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Whether a process of this id exists, a zombie included: a child that was
// not collected still counts.
inline bool Exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// One start of the stand-in: its process id and the descriptors it was handed.
struct FakeStart {
  pid_t pid = -1;
  std::string fds;
  std::string key;
};

// The stand-in's starts so far, recorded in its data folder.
inline std::vector<FakeStart> FakeStarts(const std::string& dataDir) {
  std::vector<FakeStart> starts;
  std::istringstream lines(ReadFile(dataDir + "/starts"));
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::size_t key = line.rfind(" key ");
    starts.push_back({static_cast<pid_t>(std::stol(line.substr(0, space))), line.substr(space + 1, key - space - 1),
                      key == std::string::npos ? "" : line.substr(key + 5)});
  }
  return starts;
}

#ifdef PELKORA_FAKE_SERVICE
// The stand-in in `dataDir` on `listen`, with short pauses for tests.
inline app::ServiceOptions FakeServiceOptions(const std::string& dataDir, const std::string& listen, std::FILE* log) {
  app::ServiceOptions o;
  o.paths = {PELKORA_FAKE_SERVICE, dataDir};
  o.listen = listen;
  o.firstBackoff = std::chrono::milliseconds(100);
  o.log = log;
  return o;
}
#endif

}  // namespace apptest
