// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <string>

#include "common/wide_windows.h"
#include "service/self_path.h"

namespace service {

std::string SelfExePath() {
  // Paths may be longer than MAX_PATH; a truncated one fills the buffer.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
  return pelkora::Utf8FromWide(buf);
}

}  // namespace service
