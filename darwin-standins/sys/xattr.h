// SPDX-License-Identifier: Apache-2.0
// Stand-in for Darwin's extended attributes, for the darwin-check build: the
// calls our code and its tests make, with Darwin's signatures. Attributes
// belong to the file (device and inode), as on Darwin: they follow it when
// it is moved or renamed, and a path that leads nowhere has none (ENOENT).
// They are kept for the life of the process only.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#ifndef ENOATTR
#define ENOATTR ENODATA
#endif

#define XATTR_NOFOLLOW 0x0001
#define XATTR_CREATE 0x0002
#define XATTR_REPLACE 0x0004

// The value's length; with `value` null, only the length. Fails with
// ENOATTR when the file has no such attribute, ERANGE when `size` is too
// small, EINVAL for a non-zero `position` or unknown `options`.
ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position, int options);
// 0 on success. XATTR_CREATE fails with EEXIST, XATTR_REPLACE with ENOATTR.
int setxattr(const char* path, const char* name, const void* value, size_t size, uint32_t position, int options);
// 0 on success; ENOATTR when there was none.
int removexattr(const char* path, const char* name, int options);
