// SPDX-License-Identifier: Apache-2.0
// The other end of the Windows process tests. Modes:
//   args ARG...          prints each argument on a line of its own
//   grandchild           starts a copy of itself that sleeps, holding the
//                        same output; prints "grandchild PID", then sleeps
//   orphan               the same, but exits at once after printing
//   sleep                sleeps for a minute
//   --tcping ADDR PORT   tcping, tries 300 ms apart
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/wide_windows.h"
#include "service/tools/tools.h"

namespace {

void Say(const std::string& line) {
  const std::string out = line + "\n";
  if (_write(1, out.data(), static_cast<unsigned>(out.size())) < 0) ExitProcess(3);
}

int StartSleeper(bool leaderStays) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 1;
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  Say("grandchild " + std::to_string(pi.dwProcessId));
  if (leaderStays) Sleep(60000);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  _setmode(1, _O_BINARY);
  const std::string mode = pelkora::Utf8FromWide(argv[1]);
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) Say("[" + pelkora::Utf8FromWide(argv[i]) + "]");
    return 0;
  }
  if (mode == "grandchild") return StartSleeper(true);
  if (mode == "orphan") return StartSleeper(false);
  if (mode == "sleep") {
    Sleep(60000);
    return 0;
  }
  if (mode == "--tcping" && argc == 4) {
    service::tools::TcpingOptions options;
    options.interval = std::chrono::milliseconds(300);
    return service::tools::RunTcping(pelkora::Utf8FromWide(argv[2]), pelkora::Utf8FromWide(argv[3]), options, 1);
  }
  return 2;
}
