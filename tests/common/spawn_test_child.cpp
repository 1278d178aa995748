// SPDX-License-Identifier: Apache-2.0
// Writes its own number to each descriptor named on the command line, then
// lists on standard output every descriptor it holds open.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const int fd = std::atoi(argv[i]);
    const std::string text = std::to_string(fd);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 1;
  }
  std::string open;
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) open += (open.empty() ? "" : " ") + std::to_string(fd);
  }
  return write(STDOUT_FILENO, open.data(), open.size()) == static_cast<ssize_t>(open.size()) ? 0 : 1;
}
