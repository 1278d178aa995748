// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include "common/wide_windows.h"
#include "service/data/file_map.h"

namespace service::data {

FileMap::~FileMap() {
  if (mapped_) UnmapViewOfFile(at_);
}

std::string FileMap::Map(const std::filesystem::path& path, std::size_t minSize, std::size_t maxSize) {
  // Others may read the file meanwhile, and even replace it (an update
  // renames the new data into place): the view stays on the old file.
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot open";
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
      (GetFileAttributesW(path.wstring().c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return "cannot read: not a regular file";
  }
  const auto bytes = static_cast<unsigned long long>(size.QuadPart);
  size_ = static_cast<std::size_t>(bytes);
  if (bytes >= minSize && bytes <= maxSize) {
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* at = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    const DWORD err = GetLastError();
    if (mapping != nullptr) CloseHandle(mapping);  // the view keeps the mapping
    if (at == nullptr) {
      CloseHandle(file);
      return "cannot map: " + pelkora::WindowsErrorText(err);
    }
    at_ = at;
    mapped_ = true;
  }
  CloseHandle(file);
  return "";
}

}  // namespace service::data
