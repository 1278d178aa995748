// SPDX-License-Identifier: Apache-2.0
#include "app/service_supervisor.h"

#include "app/restart_backoff.h"

#include "common/random_key.h"
#include "common/spawn.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

namespace app {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The descriptors the child finds its pipes on.
constexpr int kChildReadyFd = 3;
constexpr int kChildLifelineFd = 4;
constexpr int kChildKeyFd = 5;

// A pipe whose read end holds `text` and then end of file. `text` fits in
// the pipe's buffer, so nothing waits for a reader.
bool PipeHolding(const std::string& text, int& readEnd) {
  int fds[2];
  if (!pelkora::MakeCloexecPipe(fds)) return false;
  const bool whole = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fds[1]);
  if (!whole) {
    close(fds[0]);
    return false;
  }
  readEnd = fds[0];
  return true;
}

using pelkora::ErrnoText;

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

std::string Seconds(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// The collected status of `pid`. Waits for its end without collecting it
// first, so that the process id stays ours (and `forget` can drop it under
// the lock) until the moment it is collected: a signal never reaches a reused
// id. A stopped child has not ended: it is waited for until it does.
template <typename Forget>
int Collect(pid_t pid, Forget forget) {
  (void)pelkora::WaitUntilEnded(pid);
  forget();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::optional<ServicePaths> FindService(const std::string& programDir, const std::vector<std::string>& dataDirs) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir(programDir);
  const fs::path executable = dir / "pelkora-service";
  if (!fs::is_regular_file(executable, ec) || access(executable.c_str(), X_OK) != 0) return std::nullopt;
  for (const std::string& candidate : dataDirs) {
    const fs::path data = (dir / candidate).lexically_normal();
    if (fs::is_directory(data, ec)) return ServicePaths{executable.string(), data.string()};
  }
  return std::nullopt;
}

ServiceSupervisor::ServiceSupervisor(ServiceOptions options)
    : options_(std::move(options)), port_(options_.listen.substr(options_.listen.rfind(':') + 1)) {}

ServiceSupervisor::~ServiceSupervisor() { Stop(); }

void ServiceSupervisor::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_ || stopping_) return;
  started_ = true;
  watcher_ = std::thread([this] { Watch(); });
}

void ServiceSupervisor::Stop() {
  std::lock_guard<std::mutex> one(stopMu_);
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  if (!watcher_.joinable()) return;
  if (child_ > 0) {
    kill(child_, SIGTERM);
    // A stopped child takes its SIGTERM only once it runs again.
    kill(child_, SIGCONT);
  }
  cv_.notify_all();
  if (!cv_.wait_for(lock, options_.stopGrace, [&] { return child_ < 0; }) && child_ > 0) {
    kill(child_, SIGKILL);
  }
  std::thread watcher = std::move(watcher_);
  lock.unlock();
  watcher.join();
}

pid_t ServiceSupervisor::Spawn(int& readyFd, int& lifelineFd, std::string& why) {
  const std::string cannot = "cannot start " + options_.paths.executable + ": ";
  pelkora::Result<std::string> key = pelkora::RandomKey();
  if (!key) {
    why = cannot + key.error().message();
    return -1;
  }
  int keyRead = -1;
  if (!PipeHolding(key.value() + "\n", keyRead)) {
    why = cannot + "cannot make a pipe: " + ErrnoText(errno);
    return -1;
  }
  int ready[2];
  int lifeline[2];
  if (!pelkora::MakeCloexecPipe(ready)) {
    why = cannot + "cannot make a pipe: " + ErrnoText(errno);
    close(keyRead);
    return -1;
  }
  if (!pelkora::MakeCloexecPipe(lifeline)) {
    why = cannot + "cannot make a pipe: " + ErrnoText(errno);
    close(keyRead);
    close(ready[0]);
    close(ready[1]);
    return -1;
  }

  // Standard input and output are /dev/null (our standard output carries
  // lines of our own); its messages share our standard error. Nothing else
  // of ours is inherited but the three pipe ends.
  pelkora::SpawnRequest r;
  r.argv = {options_.paths.executable,
            "--listen",
            options_.listen,
            "--data",
            options_.paths.dataDir,
            "--ready-fd",
            std::to_string(kChildReadyFd),
            "--lifeline-fd",
            std::to_string(kChildLifelineFd),
            "--key-fd",
            std::to_string(kChildKeyFd)};
  r.argv.insert(r.argv.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  r.err = pelkora::ChildStream::Inherit();
  r.placed = {{ready[1], kChildReadyFd}, {lifeline[0], kChildLifelineFd}, {keyRead, kChildKeyFd}};
  r.defaultSignals = {SIGPIPE, SIGTERM, SIGINT};
  // A group of its own: a terminal's Ctrl-Z or Ctrl-C is meant for us, and
  // reaches the child only through us (stopped, it would stop serving;
  // interrupted, it would go before we stop it).
  r.ownGroup = true;

  pid_t pid = -1;
  {
    // Under the lock: a stop either comes first and no child is started, or
    // finds this one's id and ends it.
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopping_) {
      pelkora::Result<pid_t> started = pelkora::Spawn(r);
      if (started) {
        pid = started.value();
        child_ = pid;
        key_ = key.value();
      } else {
        why = started.error().message();
      }
    }
  }
  close(ready[1]);
  close(lifeline[0]);
  close(keyRead);
  if (pid <= 0) {
    close(ready[0]);
    close(lifeline[1]);
    return -1;
  }
  readyFd = ready[0];
  lifelineFd = lifeline[1];
  return pid;
}

bool ServiceSupervisor::ReadReady(int fd) {
  std::string line;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return false;
    }
    pollfd p{fd, POLLIN, 0};
    // Short slices: a stop is noticed even if something else holds the
    // pipe's far end open.
    const int n = poll(&p, 1, 50);
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    char buf[64];
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // ended before it said anything whole
    line.append(buf, static_cast<std::size_t>(got));
    const std::size_t end = line.find('\n');
    if (end != std::string::npos) return line.substr(0, end) == "ready " + port_;
    if (line.size() > 64) return false;
  }
}

bool ServiceSupervisor::Pause(milliseconds delay) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, delay, [&] { return stopping_; });
}

void ServiceSupervisor::Watch() {
  RestartBackoff backoff(options_.firstBackoff, options_.maxBackoff, options_.healthyRun);
  bool off = false;        // we said lookups are off, and have not said they are on again
  bool portTaken = false;  // we said the port is taken, in this run of failures
  for (;;) {
    int readyFd = -1;
    int lifelineFd = -1;
    std::string why;
    const Clock::time_point began = Clock::now();
    const pid_t pid = Spawn(readyFd, lifelineFd, why);
    milliseconds delay{};
    if (pid < 0) {
      delay = backoff.AfterRun(Clock::duration::zero());
      if (why.empty()) return;  // stopping
      Log(why + "; lookups are off, trying again in " + Seconds(delay));
      off = true;
    } else {
      const bool ready = ReadReady(readyFd);
      close(readyFd);
      if (ready) {
        // Said before it holds: a reader who sees Ready finds the line.
        if (off) Log("pelkora-service is up on " + options_.listen + "; lookups are on");
        ready_ = true;
        off = false;
        portTaken = false;
      }
      const int status = Collect(pid, [&] {
        ready_ = false;
        std::lock_guard<std::mutex> lock(mu_);
        child_ = -1;
        cv_.notify_all();
      });
      close(lifelineFd);
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return;
      }
      delay = backoff.AfterRun(Clock::now() - began);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        // Someone else's program: lookups would go to it. Said once; the
        // port is tried again at the usual pauses, in case it is freed.
        if (!portTaken) Log(options_.listen + " is in use by another program; lookups are off");
        portTaken = true;
      } else {
        Log("pelkora-service " + Describe(status) + "; lookups are off, restarting in " + Seconds(delay));
        portTaken = false;
      }
      off = true;
    }
    if (!Pause(delay)) return;
  }
}

}  // namespace app
