// SPDX-License-Identifier: Apache-2.0
// A stand-in for pelkora-service.exe at its process boundary on Windows: the
// command line, the port, the key's and the ready line's pipes and the exit
// statuses; it serves nothing.
//
//   fake_service_windows --listen 127.0.0.1:PORT --data DIR --key-handle K --ready-handle R
//
// At start it appends "<pid> key <KEY> cmd <its command line>" to DIR\starts,
// the key read from K. It listens on PORT (exit 3 when the port is in use);
// then, after DIR\ready-delay-ms if that holds a number (a service still
// loading its data), writes "ready PORT\n" to R, or instead what DIR\say
// holds, and closes R. Then it waits to be ended.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// NOLINTNEXTLINE(performance-no-int-to-ptr): a handle's value, as the owner passed it
HANDLE HandleArg(const char* text) { return reinterpret_cast<HANDLE>(std::strtoull(text, nullptr, 10)); }

bool ReadFileText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen, data;
  HANDLE keyHandle = nullptr;
  HANDLE readyHandle = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--listen") {
      listen = argv[i + 1];
    } else if (flag == "--data") {
      data = argv[i + 1];
    } else if (flag == "--key-handle") {
      keyHandle = HandleArg(argv[i + 1]);
    } else if (flag == "--ready-handle") {
      readyHandle = HandleArg(argv[i + 1]);
    } else {
      return 2;
    }
  }
  const std::size_t colon = listen.rfind(':');
  if (data.empty() || keyHandle == nullptr || readyHandle == nullptr || colon == std::string::npos) return 2;

  std::string key;
  char buf[256];
  for (DWORD n = 0; ReadFile(keyHandle, buf, sizeof buf, &n, nullptr) && n > 0;) key.append(buf, n);
  CloseHandle(keyHandle);
  if (!key.empty() && key.back() == '\n') key.pop_back();
  if (FILE* starts = std::fopen((data + "\\starts").c_str(), "ab")) {
    std::fprintf(starts, "%lu key %s cmd %ls\n", GetCurrentProcessId(), key.c_str(), GetCommandLineW());
    std::fclose(starts);
  }

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(std::atoi(listen.c_str() + colon + 1)));
  if (inet_pton(AF_INET, listen.substr(0, colon).c_str(), &addr.sin_addr) != 1) return 2;
  // No SO_REUSEADDR, as the service's acceptor on Windows: a listener in
  // the way makes the bind fail.
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
    return WSAGetLastError() == WSAEADDRINUSE ? 3 : 1;
  }

  std::string delay;
  if (ReadFileText(data + "\\ready-delay-ms", delay)) Sleep(static_cast<DWORD>(std::atol(delay.c_str())));
  std::string line;
  if (!ReadFileText(data + "\\say", line)) line = "ready " + listen.substr(colon + 1) + "\n";
  DWORD written = 0;
  if (!line.empty()) WriteFile(readyHandle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(readyHandle);
  for (;;) Sleep(INFINITE);
}
