// SPDX-License-Identifier: Apache-2.0
// The bundled service as a child on macOS and Linux: posix_spawn with its
// three pipes on descriptors 3, 4 and 5, in a process group of its own.
#include "app/service_supervisor.h"

#include "common/random_key.h"
#include "common/spawn.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace app {
namespace {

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

bool ServiceSupervisor::Spawn(std::string& why) {
  const std::string cannot = "cannot start " + options_.paths.executable + ": ";
  pelkora::Result<std::string> key = pelkora::RandomKey();
  if (!key) {
    why = cannot + key.error().message();
    return false;
  }
  int keyRead = -1;
  if (!PipeHolding(key.value() + "\n", keyRead)) {
    why = cannot + "cannot make a pipe: " + ErrnoText(errno);
    return false;
  }
  int ready[2];
  int lifeline[2];
  if (!pelkora::MakeCloexecPipe(ready)) {
    why = cannot + "cannot make a pipe: " + ErrnoText(errno);
    close(keyRead);
    return false;
  }
  if (!pelkora::MakeCloexecPipe(lifeline)) {
    why = cannot + "cannot make a pipe: " + ErrnoText(errno);
    close(keyRead);
    close(ready[0]);
    close(ready[1]);
    return false;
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
    return false;
  }
  process_ = pid;
  readyFd_ = ready[0];
  lifelineFd_ = lifeline[1];
  return true;
}

ServiceSupervisor::PipeRead ServiceSupervisor::ReadReadyPipe(std::string& into) {
  pollfd p{readyFd_, POLLIN, 0};
  const int n = poll(&p, 1, 50);
  if (n < 0) return errno == EINTR ? PipeRead::Nothing : PipeRead::Closed;
  if (n == 0) return PipeRead::Nothing;
  char buf[64];
  const ssize_t got = read(readyFd_, buf, sizeof buf);
  if (got < 0 && errno == EINTR) return PipeRead::Nothing;
  if (got <= 0) return PipeRead::Closed;
  into.append(buf, static_cast<std::size_t>(got));
  return PipeRead::Bytes;
}

ServiceSupervisor::Ended ServiceSupervisor::AwaitEnd() {
  close(readyFd_);
  readyFd_ = -1;
  const int status = Collect(process_, [&] {
    ready_ = false;
    std::lock_guard<std::mutex> lock(mu_);
    child_ = -1;
    cv_.notify_all();
  });
  process_ = -1;
  close(lifelineFd_);
  lifelineFd_ = -1;
  return {WIFEXITED(status) && WEXITSTATUS(status) == 3, Describe(status)};
}

}  // namespace app
