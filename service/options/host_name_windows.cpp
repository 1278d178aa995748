// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include "common/wide_windows.h"
#include "service/options/host_name.h"

namespace service::options {

std::string MachineHostName() {
  wchar_t buf[256] = {};
  DWORD size = static_cast<DWORD>(sizeof buf / sizeof buf[0]);
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &size)) return "";
  return pelkora::Utf8FromWide(std::wstring_view(buf, size));
}

}  // namespace service::options
