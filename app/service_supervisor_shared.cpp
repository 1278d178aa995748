// SPDX-License-Identifier: Apache-2.0
// What the supervisor does alike on every platform: the watching loop (start,
// the ready line, the end, the pause before a restart, and what is said about
// each), its key and its log lines. Starting, reading the ready pipe,
// collecting and stopping a child are the platform's
// (service_supervisor.cpp, service_supervisor_windows.cpp).
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "app/restart_backoff.h"
#include "app/service_supervisor.h"
#include "common/ready_line.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string Seconds(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

void ServiceSupervisor::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_ || stopping_) return;
  started_ = true;
  watcher_ = std::thread([this] { Watch(); });
}

std::string ServiceSupervisor::Key() const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_;
}

bool ServiceSupervisor::Pause(milliseconds delay) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, delay, [&] { return stopping_; });
}

bool ServiceSupervisor::AwaitReady() {
  pelkora::ReadyLineReader line(port_);
  for (;;) {
    {
      // Short slices: a stop is noticed even if something else holds the
      // pipe's far end open.
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return false;
    }
    std::string bytes;
    switch (ReadReadyPipe(bytes)) {
      case PipeRead::Closed: return false;  // ended before it said anything whole
      case PipeRead::Nothing: continue;
      case PipeRead::Bytes: break;
    }
    const pelkora::ReadyLineReader::State state = line.Add(bytes);
    if (state != pelkora::ReadyLineReader::State::More) return state == pelkora::ReadyLineReader::State::Ready;
  }
}

void ServiceSupervisor::Watch() {
  RestartBackoff backoff(options_.firstBackoff, options_.maxBackoff, options_.healthyRun);
  bool off = false;        // we said lookups are off, and have not said they are on again
  bool portTaken = false;  // we said the port is taken, in this run of failures
  for (;;) {
    std::string why;
    const Clock::time_point began = Clock::now();
    milliseconds delay{};
    if (!Spawn(why)) {
      if (why.empty()) return;  // stopping
      delay = backoff.AfterRun(Clock::duration::zero());
      Log(why + "; lookups are off, trying again in " + Seconds(delay));
      off = true;
    } else {
      if (AwaitReady()) {
        // Said before it holds: a reader who sees Ready finds the line.
        if (off) Log("pelkora-service is up on " + options_.listen + "; lookups are on");
        ready_ = true;
        off = false;
        portTaken = false;
      }
      const Ended ended = AwaitEnd();
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return;
      }
      delay = backoff.AfterRun(Clock::now() - began);
      if (ended.addressInUse) {
        // Someone else's program: lookups would go to it. Said once; the
        // port is tried again at the usual pauses, in case it is freed.
        if (!portTaken) Log(options_.listen + " is in use by another program; lookups are off");
        portTaken = true;
      } else {
        Log("pelkora-service " + ended.how + "; lookups are off, restarting in " + Seconds(delay));
        portTaken = false;
      }
      off = true;
    }
    if (!Pause(delay)) return;
  }
}

void ServiceSupervisor::Log(const std::string& line) {
  if (options_.log == nullptr) return;
  const std::string text = "pelkora: " + line + "\n";
  flockfile(options_.log);
  std::fwrite(text.data(), 1, text.size(), options_.log);
  std::fflush(options_.log);
  funlockfile(options_.log);
}

}  // namespace app
