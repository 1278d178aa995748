// SPDX-License-Identifier: Apache-2.0
// A browser for the Wine prefix: registered as the http and https handler,
// it appends each URL it is asked to open to opened.txt beside itself (UTF-8,
// a line each) and opens nothing.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"opened.txt";
  FILE* out = _wfopen(path.c_str(), L"ab");
  if (out == nullptr) return 1;
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), n, nullptr, nullptr);
    std::fprintf(out, "%s\n", utf8.c_str());
  }
  std::fclose(out);
  return 0;
}
