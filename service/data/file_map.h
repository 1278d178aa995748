// SPDX-License-Identifier: Apache-2.0
// A file mapped read-only into memory, where it lies (mmap, or a Windows
// file mapping): the data is read in by the system as pages are touched,
// and dropped under memory pressure rather than swapped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace service::data {

class FileMap {
 public:
  FileMap() = default;
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;
  ~FileMap();

  // Maps the regular file at `path` when its size is within [minSize,
  // maxSize]; a file of another size is left unmapped (data() is null) but
  // its size is still told. "" on success, else what failed ("cannot open",
  // "cannot read: not a regular file", "cannot map: …").
  std::string Map(const std::filesystem::path& path, std::size_t minSize, std::size_t maxSize);

  const unsigned char* data() const { return static_cast<const unsigned char*>(at_); }
  std::size_t size() const { return size_; }  // the file's, mapped or not
  std::size_t mappedBytes() const { return mapped_ ? size_ : 0; }

 private:
  void* at_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace service::data
