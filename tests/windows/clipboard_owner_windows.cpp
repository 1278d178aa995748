// SPDX-License-Identifier: Apache-2.0
// Another program's copy, as the Windows tests need one:
//   clipboard_owner_windows TEXT [FORMAT [DWORD]]
// puts TEXT (UTF-8) on the clipboard as CF_UNICODETEXT, with the registered
// FORMAT beside it (its data the DWORD, else empty), and ends.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HGLOBAL Copy(const void* bytes, std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size);
  if (memory == nullptr) return nullptr;
  if (size > 0) {
    std::memcpy(GlobalLock(memory), bytes, size);
    GlobalUnlock(memory);
  }
  return memory;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 4) return 2;
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) return 3;
  bool opened = false;
  for (int attempt = 0; attempt < 50 && !opened; ++attempt) {
    opened = OpenClipboard(window) != 0;
    if (!opened) Sleep(20);
  }
  if (!opened || !EmptyClipboard()) return 4;
  const std::wstring text = argv[1];
  if (SetClipboardData(CF_UNICODETEXT, Copy(text.c_str(), (text.size() + 1) * sizeof(wchar_t))) == nullptr) return 5;
  if (argc >= 3) {
    const UINT format = RegisterClipboardFormatW(argv[2]);
    DWORD value = argc == 4 ? static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)) : 0;
    if (format == 0 || SetClipboardData(format, Copy(&value, argc == 4 ? sizeof value : 0)) == nullptr) return 6;
  }
  CloseClipboard();
  DestroyWindow(window);
  return 0;
}
