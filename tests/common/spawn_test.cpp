// SPDX-License-Identifier: Apache-2.0
#include "common/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Two descriptors placed at each other's numbers arrive where asked, and the
// child holds nothing else of ours: not the pipes' other ends, not a
// descriptor opened without close-on-exec.
TEST(SpawnTest, PlacesDescriptorsAndPassesNothingElse) {
  int a[2], b[2], out[2];
  ASSERT_TRUE(pelkora::MakeCloexecPipe(a));
  ASSERT_TRUE(pelkora::MakeCloexecPipe(b));
  ASSERT_TRUE(pelkora::MakeCloexecPipe(out));
  const int stray = open("/dev/null", O_RDONLY);  // inheritable
  ASSERT_GE(stray, 0);

  pelkora::SpawnRequest r;
  r.argv = {SPAWN_TEST_CHILD, std::to_string(b[1]), std::to_string(a[1])};
  r.out = pelkora::ChildStream::From(out[1]);
  r.err = pelkora::ChildStream::Inherit();
  r.placed = {{a[1], b[1]}, {b[1], a[1]}};
  pelkora::Result<pid_t> pid = pelkora::Spawn(r);
  ASSERT_TRUE(pid) << pid.error().message();
  close(a[1]);
  close(b[1]);
  close(out[1]);

  // What reached each pipe is the number its end had in the child.
  EXPECT_EQ(ReadAll(a[0]), std::to_string(b[1]));
  EXPECT_EQ(ReadAll(b[0]), std::to_string(a[1]));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  const int low = std::min(a[1], b[1]), high = std::max(a[1], b[1]);
  EXPECT_EQ(ReadAll(out[0]), "0 1 2 " + std::to_string(low) + " " + std::to_string(high));
#endif
  int status = 0;
  ASSERT_EQ(waitpid(pid.value(), &status, 0), pid.value());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {a[0], b[0], out[0], stray}) close(fd);
}

}  // namespace
