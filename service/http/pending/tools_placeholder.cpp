// Placeholder until the tools package lands. Removed once service_tools exists.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "service/tools/limiter.h"
#include "service/tools/process.h"
#include "service/tools/target_policy.h"
#include "service/tools/tools.h"

// Decides whether an address may be probed, limits how many runs go on at once, and starts, polls
// and kills a tool as a child process. ToolArgv builds the argument list in the form
// ToolProcess::Start takes, with the program as element 0. The child's output arrives through a
// pipe, and Poll or Kill collects its wait status. A Slot stands for one counted run and gives its
// place back when destroyed.
extern char** environ;

namespace service::tools {

TargetClass Classify(const ipquery::internal::Address16& a) {
  if (ipquery::internal::isIPv4Mapped(a) && a[12] == 127) return TargetClass::Loopback;
  if (!ipquery::internal::isIPv4Mapped(a) && a[15] == 1 && a[0] == 0) return TargetClass::Loopback;
  return TargetClass::Public;
}

pelkora::Result<TargetPolicy> TargetPolicy::Make(bool loopbackService, const std::vector<std::string>&) {
  TargetPolicy p;
  p.loopbackService_ = loopbackService;
  return p;
}

pelkora::Error TargetPolicy::Check(const ipquery::internal::Address16& a) const {
  if (loopbackService_ || Classify(a) == TargetClass::Public) return {};
  return pelkora::Error::Make("不允许探测本机地址。");
}

RunLimiter::Slot::Slot(std::shared_ptr<RunLimiter> owner, std::string client)
    : owner_(std::move(owner)), client_(std::move(client)) {}
RunLimiter::Slot::Slot(Slot&& o) noexcept : owner_(std::move(o.owner_)), client_(std::move(o.client_)) {}
RunLimiter::Slot& RunLimiter::Slot::operator=(Slot&& o) noexcept {
  // The place already held goes back first; overwriting owner_ without this would leave it counted
  // for good.
  if (owner_) owner_->release(client_);
  owner_ = std::move(o.owner_);
  client_ = std::move(o.client_);
  return *this;
}
RunLimiter::Slot::~Slot() {
  if (owner_) owner_->release(client_);
}
RunLimiter::RunLimiter(std::size_t t, std::size_t c) : maxTotal_(t), maxPerClient_(c) {}
std::shared_ptr<RunLimiter> RunLimiter::Make(std::size_t t, std::size_t c) {
  return std::shared_ptr<RunLimiter>(new RunLimiter(t, c));
}
std::optional<RunLimiter::Slot> RunLimiter::TryAcquire(const std::string& client) {
  std::lock_guard lock(mu_);
  // Both limits are tested and both counts raised under one lock, so two threads cannot both take
  // the last place.
  if (total_ >= maxTotal_ || perClient_[client] >= maxPerClient_) return std::nullopt;
  ++total_;
  ++perClient_[client];
  // The Slot shares ownership of the limiter, so the limiter outlives it. Moving the temporary
  // into the result empties its owner_, so its destructor does not call release, which would lock
  // mu_ a second time.
  return Slot(shared_from_this(), client);
}
std::size_t RunLimiter::Running() const {
  std::lock_guard lock(mu_);
  return total_;
}
void RunLimiter::release(const std::string& client) {
  std::lock_guard lock(mu_);
  --total_;
  if (--perClient_[client] == 0) perClient_.erase(client);
}

pelkora::Result<ToolProcess> ToolProcess::Start(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return pelkora::Error::Make("pipe");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lack the close-on-exec flag, so the tool keeps descriptors 1 and 2
  // while both original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new group numbered like its pid; Kill's negative pid
  // relies on this.
  posix_spawnattr_setpgroup(&at, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, &at, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  // While the parent held this write end, a reader would not see end of file after the tool exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return pelkora::Error::Make(std::string("spawn: ") + std::strerror(rc));
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return ToolProcess(pid, fds[0]);
}
ToolProcess::ToolProcess(ToolProcess&& o) noexcept : pid_(o.pid_), fd_(o.fd_), status_(o.status_) {
  o.pid_ = -1;
  o.fd_ = -1;
}
ToolProcess& ToolProcess::operator=(ToolProcess&& o) noexcept {
  // The process held so far passes to `o`, whose destructor then kills and reaps it.
  std::swap(pid_, o.pid_);
  std::swap(fd_, o.fd_);
  std::swap(status_, o.status_);
  return *this;
}
ToolProcess::~ToolProcess() {
  Kill();
  if (fd_ >= 0) close(fd_);
}
int ToolProcess::ReleaseOutput() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}
void ToolProcess::Kill() {
  // A set status_ means the pid was already reaped and the system may have given it to another
  // process, so no signal is sent.
  if (pid_ <= 0 || status_) return;
  kill(-pid_, SIGKILL);
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  status_ = st;
}
std::optional<int> ToolProcess::Poll() {
  if (pid_ <= 0 || status_) return status_;
  int st = 0;
  // With WNOHANG waitpid returns 0 while the child runs, leaving status_ empty. The stored value
  // is the raw wait status, not the exit code.
  if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
  return status_;
}

std::vector<std::string> ToolArgv(const ToolRequest& r, const std::string& selfExe) {
  switch (r.tool) {
    case Tool::Ping:
      return {"ping", r.ipv6 ? "-6" : "-4", "-c", "4", "-W", "2", "--", r.address};
    case Tool::Tcping:
      return {selfExe, "--tcping", r.address, std::to_string(r.port)};
    case Tool::Traceroute:
      return {"traceroute", r.ipv6 ? "-6" : "-4", "-n", "-m", "30", "-w", "2", "--", r.address};
  }
  return {};
}

int RunTcping(const std::string& address, const std::string& port, const TcpingOptions&, int outFd) {
  const std::string line = "tcping " + address + " " + port + ": placeholder\n";
  return write(outFd, line.data(), line.size()) > 0 ? 1 : 2;
}

}  // namespace service::tools
