// SPDX-License-Identifier: Apache-2.0
#include <sys/xattr.h>

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace {

using FileKey = std::tuple<dev_t, ino_t, std::string>;  // the file, the attribute's name

std::mutex g_mu;
std::map<FileKey, std::string> g_attributes;  // guarded by g_mu

constexpr int kKnownOptions = XATTR_NOFOLLOW | XATTR_CREATE | XATTR_REPLACE;

// The file at `path`, as the attribute's owner; false with errno set when
// there is none.
bool FileOf(const char* path, int options, struct stat* st) {
  if (path == nullptr) {
    errno = EFAULT;
    return false;
  }
  const int rc = (options & XATTR_NOFOLLOW) != 0 ? lstat(path, st) : stat(path, st);
  return rc == 0;
}

bool BadArguments(const char* name, uint32_t position, int options) {
  if (name == nullptr) {
    errno = EFAULT;
    return true;
  }
  if (position != 0 || (options & ~kKnownOptions) != 0 || *name == '\0') {
    errno = EINVAL;
    return true;
  }
  return false;
}

}  // namespace

ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position, int options) {
  if (BadArguments(name, position, options)) return -1;
  struct stat st;
  if (!FileOf(path, options, &st)) return -1;
  std::lock_guard<std::mutex> lock(g_mu);
  const auto it = g_attributes.find({st.st_dev, st.st_ino, name});
  if (it == g_attributes.end()) {
    errno = ENOATTR;
    return -1;
  }
  if (value == nullptr) return static_cast<ssize_t>(it->second.size());
  if (size < it->second.size()) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(value, it->second.data(), it->second.size());
  return static_cast<ssize_t>(it->second.size());
}

int setxattr(const char* path, const char* name, const void* value, size_t size, uint32_t position, int options) {
  if (BadArguments(name, position, options)) return -1;
  if (value == nullptr && size != 0) {
    errno = EFAULT;
    return -1;
  }
  struct stat st;
  if (!FileOf(path, options, &st)) return -1;
  std::lock_guard<std::mutex> lock(g_mu);
  const FileKey key{st.st_dev, st.st_ino, name};
  const bool present = g_attributes.count(key) != 0;
  if ((options & XATTR_CREATE) != 0 && present) {
    errno = EEXIST;
    return -1;
  }
  if ((options & XATTR_REPLACE) != 0 && !present) {
    errno = ENOATTR;
    return -1;
  }
  g_attributes[key] = std::string(static_cast<const char*>(value), size);
  return 0;
}

int removexattr(const char* path, const char* name, int options) {
  if (BadArguments(name, 0, options)) return -1;
  struct stat st;
  if (!FileOf(path, options, &st)) return -1;
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_attributes.erase({st.st_dev, st.st_ino, name}) == 0) {
    errno = ENOATTR;
    return -1;
  }
  return 0;
}
