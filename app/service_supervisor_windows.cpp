// SPDX-License-Identifier: Apache-2.0
// The bundled service as a child on Windows. Every child runs in one job
// object that ends its processes when its last handle closes, so the service
// ends with Pelkora even when Pelkora crashes. Its key travels on an
// inherited anonymous pipe whose handle value alone is on the command line;
// nothing else of ours is inherited.
// Winsock's headers before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "app/restart_backoff.h"
#include "app/service_supervisor.h"
#include "common/command_line.h"
#include "common/random_key.h"
#include "common/utf16_windows.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The exit status the service gives when its port is taken.
constexpr DWORD kExitAddressInUse = 3;

std::string Seconds(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::string LastError() {
  const DWORD code = GetLastError();
  return "error " + std::to_string(code);
}

// A pipe whose read end (inheritable) holds `text` and then end of file.
HANDLE PipeHolding(const std::string& text) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &sa, 4096)) return nullptr;
  SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
  DWORD written = 0;
  const bool whole =
      WriteFile(write, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(write);
  if (!whole) {
    CloseHandle(read);
    return nullptr;
  }
  return read;
}

// Whether something accepts a connection on `listen` ("127.0.0.1:P" or
// "[::1]:P") now.
bool PortAnswers(const std::string& listen) {
  const std::size_t colon = listen.rfind(':');
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const std::string port = listen.substr(colon + 1);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool answers = false;
  const SOCKET s = socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    answers = connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    closesocket(s);
  }
  freeaddrinfo(found);
  return answers;
}

}  // namespace

std::optional<ServicePaths> FindService(const std::string& programDir, const std::vector<std::string>& dataDirs) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir(pelkora::Widen(programDir));
  const fs::path executable = dir / L"pelkora-service.exe";
  if (!fs::is_regular_file(executable, ec)) return std::nullopt;
  for (const std::string& candidate : dataDirs) {
    const fs::path data = (dir / pelkora::Widen(candidate)).lexically_normal();
    if (fs::is_directory(data, ec)) {
      return ServicePaths{pelkora::Narrow(executable.wstring()), pelkora::Narrow(data.wstring())};
    }
  }
  return std::nullopt;
}

ServiceSupervisor::ServiceSupervisor(ServiceOptions options)
    : options_(std::move(options)), port_(options_.listen.substr(options_.listen.rfind(':') + 1)) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  job_ = job;
}

ServiceSupervisor::~ServiceSupervisor() {
  Stop();
  if (job_ != nullptr) CloseHandle(job_);
}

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
  // A console program has no polite ending to ask for from here; the
  // service holds nothing that needs one (its data is read only).
  if (child_ != nullptr) TerminateJobObject(job_, 1);
  cv_.notify_all();
  std::thread watcher = std::move(watcher_);
  lock.unlock();
  watcher.join();
}

void* ServiceSupervisor::Spawn(std::string& why) {
  const std::string cannot = "cannot start " + options_.paths.executable + ": ";
  if (job_ == nullptr) {
    why = cannot + "cannot make a job object";
    return nullptr;
  }
  pelkora::Result<std::string> key = pelkora::RandomKey();
  if (!key) {
    why = cannot + key.error().message();
    return nullptr;
  }
  HANDLE keyRead = PipeHolding(key.value() + "\n");
  if (keyRead == nullptr) {
    why = cannot + "cannot make a pipe: " + LastError();
    return nullptr;
  }
  std::vector<std::string> argv = {options_.paths.executable,
                                   "--listen",
                                   options_.listen,
                                   "--data",
                                   options_.paths.dataDir,
                                   "--key-handle",
                                   std::to_string(reinterpret_cast<std::uintptr_t>(keyRead))};
  argv.insert(argv.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  pelkora::Result<std::string> line = pelkora::WindowsCommandLine(argv);
  if (!line) {
    CloseHandle(keyRead);
    why = cannot + line.error().message();
    return nullptr;
  }
  std::wstring commandLine = pelkora::Widen(line.value());
  const std::wstring application = pelkora::Widen(options_.paths.executable);

  // Only the key's pipe is inherited, and our standard error when we have
  // one (the service's messages go beside ours).
  std::vector<HANDLE> inherited{keyRead};
  HANDLE err = nullptr;
  const HANDLE ourErr = GetStdHandle(STD_ERROR_HANDLE);
  if (ourErr != nullptr && ourErr != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), ourErr, GetCurrentProcess(), &err, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    inherited.push_back(err);
  } else {
    err = nullptr;
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  const bool listMade = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = list;

  PROCESS_INFORMATION pi{};
  HANDLE process = nullptr;
  if (listMade) {
    // Under the lock: a stop either comes first and no child is started, or
    // finds this one in the job and ends it.
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopping_) {
      if (CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                         &si.StartupInfo, &pi)) {
        // In the job before it runs a single instruction.
        if (AssignProcessToJobObject(job_, pi.hProcess)) {
          ResumeThread(pi.hThread);
          process = pi.hProcess;
          child_ = process;
          key_ = key.value();
        } else {
          why = cannot + "cannot put it in a job object: " + LastError();
          TerminateProcess(pi.hProcess, 1);
          CloseHandle(pi.hProcess);
        }
        CloseHandle(pi.hThread);
      } else {
        why = cannot + LastError();
      }
    }
  } else {
    why = cannot + "cannot list the handles it inherits: " + LastError();
  }
  if (listMade) DeleteProcThreadAttributeList(list);
  CloseHandle(keyRead);
  if (err != nullptr) CloseHandle(err);
  return process;
}

bool ServiceSupervisor::AwaitPort(void* process) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return false;
    }
    // Gone before the port answered: it never held it.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return false;
    if (PortAnswers(options_.listen)) {
      // A port that answers while our child has just ended on "address in
      // use" was someone else's: the child must still run once it answers.
      return WaitForSingleObject(process, 100) == WAIT_TIMEOUT;
    }
    Sleep(50);
  }
}

void ServiceSupervisor::Watch() {
  WSADATA wsa;
  const bool winsock = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  RestartBackoff backoff(options_.firstBackoff, options_.maxBackoff, options_.healthyRun);
  bool off = false;
  bool portTaken = false;
  for (;;) {
    std::string why;
    const Clock::time_point began = Clock::now();
    HANDLE process = Spawn(why);
    milliseconds delay{};
    if (process == nullptr) {
      if (why.empty()) break;  // stopping
      delay = backoff.AfterRun(Clock::duration::zero());
      Log(why + "; lookups are off, trying again in " + Seconds(delay));
      off = true;
    } else {
      if (winsock && AwaitPort(process)) {
        if (off) Log("pelkora-service is up on " + options_.listen + "; lookups are on");
        ready_ = true;
        off = false;
        portTaken = false;
      }
      WaitForSingleObject(process, INFINITE);
      ready_ = false;
      DWORD status = 0;
      GetExitCodeProcess(process, &status);
      {
        std::lock_guard<std::mutex> lock(mu_);
        child_ = nullptr;
      }
      CloseHandle(process);
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) break;
      }
      delay = backoff.AfterRun(Clock::now() - began);
      if (status == kExitAddressInUse) {
        if (!portTaken) Log(options_.listen + " is in use by another program; lookups are off");
        portTaken = true;
      } else {
        Log("pelkora-service exited with status " + std::to_string(status) + "; lookups are off, restarting in " +
            Seconds(delay));
        portTaken = false;
      }
      off = true;
    }
    if (!Pause(delay)) break;
  }
  if (winsock) WSACleanup();
}

bool ServiceSupervisor::Pause(milliseconds delay) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, delay, [&] { return stopping_; });
}

}  // namespace app
