// SPDX-License-Identifier: Apache-2.0
// A stand-in for pelkora-service at its process boundary: the command line,
// the port, the two pipes and the exit statuses; it serves nothing.
//
//   fake_service --listen 127.0.0.1:PORT --data DIR --ready-fd N --lifeline-fd M --key-fd K
//
// At start it appends its process id, the descriptors it was handed and the
// key it read from K ("<pid> fds 0 1 2 3 4 5 key KEY") as one line to
// DIR/starts. It binds and listens on
// PORT (exit 3 when the port is in use), writes "ready PORT\n" to N and
// closes it, then runs until SIGTERM or SIGINT (exit 0) or end of file on M
// (exit 0). When DIR/ignore-term exists it ignores SIGTERM. When
// DIR/ready-delay-ms holds a number, it says ready that many ms after it
// has bound the port, as a service still loading its data would.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int wakeWrite = -1;

extern "C" void onSignal(int) {
  const char byte = 0;
  (void)!write(wakeWrite, &byte, 1);
}

std::string OpenDescriptors() {
  std::vector<int> fds;
  // The descriptors this process holds: /proc on Linux, /dev/fd on macOS.
#if defined(__APPLE__)
  DIR* dir = opendir("/dev/fd");
#else
  DIR* dir = opendir("/proc/self/fd");
#endif
  if (dir == nullptr) return "?";
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) text += " " + std::to_string(fd);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fds = OpenDescriptors();
  std::string listen, data;
  int readyFd = -1, lifelineFd = -1, keyFd = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--listen")
      listen = argv[i + 1];
    else if (flag == "--data")
      data = argv[i + 1];
    else if (flag == "--ready-fd")
      readyFd = std::atoi(argv[i + 1]);
    else if (flag == "--lifeline-fd")
      lifelineFd = std::atoi(argv[i + 1]);
    else if (flag == "--key-fd")
      keyFd = std::atoi(argv[i + 1]);
    else
      return 2;
  }
  const std::size_t colon = listen.rfind(':');
  if (listen.empty() || data.empty() || readyFd < 0 || lifelineFd < 0 || keyFd < 0 || colon == std::string::npos) {
    return 2;
  }
  std::string key;
  char buf[256];
  for (ssize_t n; (n = read(keyFd, buf, sizeof buf)) > 0;) key.append(buf, static_cast<std::size_t>(n));
  close(keyFd);
  if (!key.empty() && key.back() == '\n') key.pop_back();

  if (FILE* starts = std::fopen((data + "/starts").c_str(), "a")) {
    std::fprintf(starts, "%d fds%s key %s\n", static_cast<int>(getpid()), fds.c_str(), key.c_str());
    std::fclose(starts);
  }

  int wake[2];
  if (pipe(wake) != 0) return 1;
  wakeWrite = wake[1];
  const bool ignoreTerm = access((data + "/ignore-term").c_str(), F_OK) == 0;
  std::signal(SIGTERM, ignoreTerm ? SIG_IGN : onSignal);
  std::signal(SIGINT, onSignal);

  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(listen.c_str() + colon + 1)));
  if (inet_pton(AF_INET, listen.substr(0, colon).c_str(), &addr.sin_addr) != 1) return 2;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
    std::fprintf(stderr, "fake_service: %s: %s\n", listen.c_str(), std::strerror(errno));
    return errno == EADDRINUSE ? 3 : 1;
  }
  if (FILE* delay = std::fopen((data + "/ready-delay-ms").c_str(), "r")) {
    long ms = 0;
    if (std::fscanf(delay, "%ld", &ms) == 1 && ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
    std::fclose(delay);
  }
  const std::string line = "ready " + listen.substr(colon + 1) + "\n";
  (void)!write(readyFd, line.data(), line.size());
  close(readyFd);

  pollfd p[2] = {{wake[0], POLLIN, 0}, {lifelineFd, POLLIN, 0}};
  for (;;) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (p[0].revents != 0) return 0;
    if (p[1].revents != 0) {
      char byte;
      if (read(lifelineFd, &byte, 1) <= 0) return 0;
    }
  }
}
