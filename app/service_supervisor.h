// SPDX-License-Identifier: Apache-2.0
// The bundled web service as a child of the application: started with it,
// restarted when it dies, ended with it.
//
// A loopback port is open to every local user, so the application trusts the
// port only while its own child holds it: the child says so on a pipe
// ("ready <port>", common/ready_line.h) once it has bound the port. A second
// pipe, the lifeline, ends the child when the application dies without
// stopping it (on Windows the job object the child runs in does). A third
// hands each child a fresh random key, which its tool pages need before they
// run anything (so that other web pages cannot run them); it never goes on
// the command line, which every local user can read.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace app {

// Where the bundled service and its data were found.
struct ServicePaths {
  std::string executable;
  std::string dataDir;
};

// `<programDir>/pelkora-service` (`pelkora-service.exe` on Windows) when it is an executable file, with the
// first of `dataDirs` (relative to `programDir`) that is a folder; nothing
// when either is missing.
std::optional<ServicePaths> FindService(const std::string& programDir, const std::vector<std::string>& dataDirs);

struct ServiceOptions {
  ServicePaths paths;
  // The listen address handed to the child, "127.0.0.1:47815" or "[::1]:47815".
  std::string listen;
  // Arguments added after ours (tests use them to steer a stand-in).
  std::vector<std::string> extraArgs;
  // The pause before the first restart; it doubles with every restart in a
  // row, up to maxBackoff, and starts over after a run of healthyRun.
  std::chrono::milliseconds firstBackoff{1000};
  std::chrono::milliseconds maxBackoff{60000};
  std::chrono::milliseconds healthyRun{60000};
  // How long a stop waits after SIGTERM before it sends SIGKILL.
  std::chrono::milliseconds stopGrace{500};
  // Where the one-line messages go ("pelkora: ...").
  std::FILE* log = stderr;
};

class ServiceSupervisor {
 public:
  explicit ServiceSupervisor(ServiceOptions options);
  // Stops.
  ~ServiceSupervisor();
  ServiceSupervisor(const ServiceSupervisor&) = delete;
  ServiceSupervisor& operator=(const ServiceSupervisor&) = delete;

  // Starts the child and the thread that watches it. Once only; after Stop
  // it does nothing.
  void Start();

  // Whether the child we started holds the port now: it said "ready" with
  // the port we asked for and has not ended since. Safe from any thread.
  bool Ready() const { return ready_.load(); }

  // The key handed to the latest child; the tool page URLs that the
  // application opens carry it. Empty before the first start. Safe from any
  // thread.
  std::string Key() const;

  // Ends the child (SIGTERM, then SIGKILL after stopGrace; on Windows the
  // job object's end) and the watching
  // thread, and returns once both are gone. Safe from any thread, any
  // number of times.
  void Stop();

 private:
  // How a child ended.
  struct Ended {
    bool addressInUse = false;  // its port is someone else's (status 3)
    std::string how;            // "exited with status 1", "was ended by signal 9"
  };
  // What one slice of waiting on the ready pipe brought.
  enum class PipeRead { Bytes, Nothing, Closed };

  // Alike on every platform (service_supervisor_shared.cpp).
  void Watch();
  // Whether the child said it is ready for our port before it ended or a
  // stop came. No deadline of its own: a slow start is waited for, and
  // whoever needs the service bounds its own wait.
  bool AwaitReady();

  // The platform's.
  // Starts one child; false with `why` filled (empty when stopping).
  bool Spawn(std::string& why);
  // Up to 50 ms for bytes on the ready pipe, appended to `into`. Closed once
  // its writer is gone (or, on Windows, the child) and nothing waits in it.
  PipeRead ReadReadyPipe(std::string& into);
  // Closes the ready pipe, waits for the child's end and collects it; Ready
  // is false and the child forgotten before it is collected.
  Ended AwaitEnd();
#if defined(_WIN32)
  void* job_ = nullptr;        // set in the constructor: every child is in it
  void* child_ = nullptr;      // guarded by mu_: the running child's handle, for a stop
  void* process_ = nullptr;    // the watcher's: the running child's handle
  void* readyPipe_ = nullptr;  // the watcher's: the ready pipe's read end
#else
  pid_t child_ = -1;     // guarded by mu_: started and not yet collected
  pid_t process_ = -1;   // the watcher's: the running child
  int readyFd_ = -1;     // the watcher's: the ready pipe's read end
  int lifelineFd_ = -1;  // the watcher's: the lifeline's write end
#endif
  // Waits out `delay` unless a stop comes first; false on a stop.
  bool Pause(std::chrono::milliseconds delay);
  void Log(const std::string& line);

  const ServiceOptions options_;
  const std::string port_;  // the port part of options_.listen

  std::atomic<bool> ready_{false};

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string key_;        // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
  bool started_ = false;   // guarded by mu_
  std::thread watcher_;    // guarded by mu_; joined by Stop

  std::mutex stopMu_;  // one Stop at a time: a thread is joined once
};

}  // namespace app
