// SPDX-License-Identifier: Apache-2.0
// The bundled service as a child on Windows. Every child runs in one job
// object that ends its processes when its last handle closes, so the service
// ends with Pelkora even when Pelkora crashes. Its key and its ready line
// travel on inherited anonymous pipes whose handle values alone are on the
// command line; nothing else of ours is inherited.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "app/service_supervisor.h"
#include "common/command_line.h"
#include "common/random_key.h"
#include "common/utf16_windows.h"

namespace app {
namespace {

// The exit status the service gives when its port is taken.
constexpr DWORD kExitAddressInUse = 3;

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

bool ServiceSupervisor::Spawn(std::string& why) {
  const std::string cannot = "cannot start " + options_.paths.executable + ": ";
  if (job_ == nullptr) {
    why = cannot + "cannot make a job object";
    return false;
  }
  pelkora::Result<std::string> key = pelkora::RandomKey();
  if (!key) {
    why = cannot + key.error().message();
    return false;
  }
  HANDLE keyRead = PipeHolding(key.value() + "\n");
  if (keyRead == nullptr) {
    why = cannot + "cannot make a pipe: " + LastError();
    return false;
  }
  // The ready line's pipe: the child inherits its write end.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readyRead = nullptr;
  HANDLE readyWrite = nullptr;
  if (!CreatePipe(&readyRead, &readyWrite, &sa, 4096)) {
    why = cannot + "cannot make a pipe: " + LastError();
    CloseHandle(keyRead);
    return false;
  }
  SetHandleInformation(readyRead, HANDLE_FLAG_INHERIT, 0);
  const auto closePipes = [&] {
    CloseHandle(keyRead);
    CloseHandle(readyWrite);
  };
  std::vector<std::string> argv = {options_.paths.executable,
                                   "--listen",
                                   options_.listen,
                                   "--data",
                                   options_.paths.dataDir,
                                   "--key-handle",
                                   std::to_string(reinterpret_cast<std::uintptr_t>(keyRead)),
                                   "--ready-handle",
                                   std::to_string(reinterpret_cast<std::uintptr_t>(readyWrite))};
  argv.insert(argv.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  pelkora::Result<std::string> line = pelkora::WindowsCommandLine(argv);
  if (!line) {
    closePipes();
    CloseHandle(readyRead);
    why = cannot + line.error().message();
    return false;
  }
  std::wstring commandLine = pelkora::Widen(line.value());
  const std::wstring application = pelkora::Widen(options_.paths.executable);

  // Only the key's and the ready line's pipes are inherited, and our
  // standard error when we have one (the service's messages go beside ours).
  std::vector<HANDLE> inherited{keyRead, readyWrite};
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
  // Ours closed, the child's write end is the pipe's last: it breaks when
  // the child ends.
  closePipes();
  if (err != nullptr) CloseHandle(err);
  if (process == nullptr) {
    CloseHandle(readyRead);
    return false;
  }
  process_ = process;
  readyPipe_ = readyRead;
  return true;
}

ServiceSupervisor::PipeRead ServiceSupervisor::ReadReadyPipe(std::string& into) {
  for (bool ended = false;;) {
    DWORD waiting = 0;
    // Broken once the child's end is closed.
    if (!PeekNamedPipe(readyPipe_, nullptr, 0, nullptr, &waiting, nullptr)) return PipeRead::Closed;
    if (waiting > 0) {
      char buf[64];
      DWORD got = 0;
      if (!ReadFile(readyPipe_, buf, std::min<DWORD>(waiting, sizeof buf), &got, nullptr) || got == 0) {
        return PipeRead::Closed;
      }
      into.append(buf, got);
      return PipeRead::Bytes;
    }
    // A child that has ended says nothing more, even if its end of the pipe
    // lives on in a process that inherited it by chance.
    if (ended) return PipeRead::Closed;
    if (WaitForSingleObject(process_, 50) != WAIT_OBJECT_0) return PipeRead::Nothing;
    ended = true;  // what it wrote before it ended is still read
  }
}

ServiceSupervisor::Ended ServiceSupervisor::AwaitEnd() {
  CloseHandle(readyPipe_);
  readyPipe_ = nullptr;
  WaitForSingleObject(process_, INFINITE);
  ready_ = false;
  DWORD status = 0;
  GetExitCodeProcess(process_, &status);
  {
    std::lock_guard<std::mutex> lock(mu_);
    child_ = nullptr;
  }
  CloseHandle(process_);
  process_ = nullptr;
  return {status == kExitAddressInUse, "exited with status " + std::to_string(status)};
}

}  // namespace app
