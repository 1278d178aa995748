// SPDX-License-Identifier: Apache-2.0
// UTF-8 and the UTF-16 of Windows' wide calls (Windows only).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pelkora {

// "" for text that is not valid UTF-8 (or UTF-16 the other way).
inline std::wstring WideFromUtf8(std::string_view s) {
  if (s.empty()) return {};
  // With no output buffer this call only measures: n counts UTF-16 units, without a terminator
  // because the length is passed explicitly. "é" is two bytes in and gives n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string Utf8FromWide(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  // The flag makes an unpaired surrogate fail the measuring call with 0, so bad input ends here,
  // before anything is allocated.
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// "<text> (error <code>)" for a GetLastError() code.
inline std::string WindowsErrorText(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the message and stores its address in `text`, hence
  // the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are given.
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 && text ? Utf8FromWide(std::wstring_view(text, n)) : std::string();
  // The message was copied into `out` above, so the system's buffer can go; it must be released
  // with LocalFree.
  if (text) LocalFree(text);
  // System messages usually end in a full stop and a line break: "Access is denied.\r\n" for code
  // 5 becomes "Access is denied (error 5)".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (out.empty()) out = "system error";
  return out + " (error " + std::to_string(code) + ")";
}

}  // namespace pelkora
