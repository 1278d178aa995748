// SPDX-License-Identifier: Apache-2.0
// Helpers for the application's tests: temporary folders, files, real processes
// with their output captured, and recording stand-ins for system tools.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace apptest {

// A fresh folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/pelkora-app.XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ec;
    // Folders a test made unwritable must not stop the clean-up.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  chmod(path.c_str(), mode);
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Waits, bounded, until `done` holds.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Ran {
  int status = -1;  // exit status, or -1 when it did not start or end normally
  std::string out;  // standard output and error
};

// Runs argv (through PATH) with its output captured, and waits for it.
inline Ran RunProgram(const std::vector<std::string>& argv) {
  Ran ran;
  char outPath[] = "/tmp/pelkora-app-out.XXXXXX";
  int fd = mkstemp(outPath);
  if (fd < 0) return ran;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (rc == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ran.out = ReadFile(outPath);
  unlink(outPath);
  return ran;
}

// A stand-in for a system tool: an executable script named `name` in a bin
// folder of its own that records each run's arguments and, for each standard
// stream, "/dev/null" or "other", one file per run. `extra` is shell script run
// after recording.
class RecordedTool {
 public:
  explicit RecordedTool(const std::string& name, const std::string& extra = "") {
    std::filesystem::create_directories(dir_ / "calls");
    WriteFile(dir_ / ("bin/" + name),
              "#!/bin/sh\n"
              "f=\"" +
                  (dir_ / "calls") +
                  "/$$\"\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f.args\"\n"
                  "cat > \"$f.stdin\"\n"
                  // /dev/fd/N is the shell's own stream on Linux and macOS alike.
                  "s0=other; [ /dev/fd/0 -ef /dev/null ] && s0=/dev/null\n"
                  "s1=other; [ /dev/fd/1 -ef /dev/null ] && s1=/dev/null\n"
                  "s2=other; [ /dev/fd/2 -ef /dev/null ] && s2=/dev/null\n"
                  "printf '%s\\n%s\\n%s\\n' \"$s0\" \"$s1\" \"$s2\" > \"$f.fds\"\n"
                  "mv \"$f.args\" \"$f\"\n" +
                  extra,
              0755);
  }

  std::string bin() const { return dir_ / "bin"; }
  std::string dir() const { return dir_.path(); }

  // The arguments of every finished recording, in no particular order.
  std::vector<std::vector<std::string>> Calls() const {
    std::vector<std::vector<std::string>> calls;
    for (const std::string& f : Files("")) {
      std::vector<std::string> args;
      std::string content = ReadFile(f), arg;
      for (char c : content) {
        if (c == '\0') {
          args.push_back(arg);
          arg.clear();
        } else {
          arg += c;
        }
      }
      calls.push_back(args);
    }
    return calls;
  }
  // What each finished run read on its standard input.
  std::vector<std::string> Inputs() const { return Contents(".stdin"); }
  // Each finished run's three standard streams, one per line.
  std::vector<std::string> Streams() const { return Contents(".fds"); }

  // Forgets every recording so far.
  void Clear() {
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "calls")) {
      std::filesystem::remove(e.path());
    }
  }

  bool WaitForCalls(std::size_t n) {
    return WaitUntil([&] { return Calls().size() >= n; });
  }

 private:
  std::vector<std::string> Files(const std::string& suffix) const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "calls")) {
      std::string name = e.path().filename().string();
      bool isRecording = name.find('.') == std::string::npos;
      if (suffix.empty() ? isRecording : name.ends_with(suffix)) {
        // Only runs that have finished recording their arguments.
        std::string base = e.path().string().substr(0, e.path().string().size() - suffix.size());
        if (std::filesystem::exists(base)) files.push_back(e.path().string());
      }
    }
    return files;
  }
  std::vector<std::string> Contents(const std::string& suffix) const {
    std::vector<std::string> out;
    for (const std::string& f : Files(suffix)) out.push_back(ReadFile(f));
    return out;
  }

  TempDir dir_;
};

// Puts folders in front of PATH. Call before any thread starts.
inline void PrependToPath(const std::vector<std::string>& dirs) {
  std::string path;
  for (const std::string& d : dirs) path += d + ":";
  const char* old = getenv("PATH");
  path += old ? old : "/usr/bin:/bin";
  setenv("PATH", path.c_str(), 1);
}

}  // namespace apptest
