// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/data/file_map.h"

namespace service::data {

// Maps a regular file read-only through POSIX calls and unmaps it on destruction. mapped_ is set
// only once mmap has succeeded, so the destructor unmaps nothing else, and every path closes the
// descriptor, which the mapping does not need to stay valid.
FileMap::~FileMap() {
  if (mapped_) ::munmap(at_, size_);
}

std::string FileMap::Map(const std::filesystem::path& path, std::size_t minSize, std::size_t maxSize) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open";
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "cannot read: not a regular file";
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  size_ = static_cast<std::size_t>(size);
  // A zero-length mapping is an error of its own: sizes out of range are
  // not mapped.
  if (size >= minSize && size <= maxSize) {
    void* at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
      // Saved first, since close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return "cannot map: " + std::string(std::strerror(err));
    }
    at_ = at;
    mapped_ = true;
  }
  ::close(fd);
  return "";
}

}  // namespace service::data
