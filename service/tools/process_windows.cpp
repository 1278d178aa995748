// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "common/command_line.h"
#include "common/wide_windows.h"
#include "service/tools/process.h"

namespace service::tools {
namespace {

using pelkora::Error;
using pelkora::WindowsErrorText;

void CloseHandleOnce(void*& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

Error LastError(const std::string& what) { return Error::Make(what + ": " + WindowsErrorText(GetLastError())); }

// A named pipe: ours to read, overlapped, inheritable by nobody; the
// child's end, inheritable, for writing. Anonymous pipes cannot be read with
// overlapped I/O, so an event loop could not wait on one. The name is this
// process's and a counter's, and only its first instance is accepted: no
// one else can slip in a pipe of the same name first.
bool MakeOutputPipe(HANDLE& ours, HANDLE& theirs) {
  static std::atomic<unsigned long long> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\pelkora-tool-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1));
  ours = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024,
                          0, nullptr);
  if (ours == INVALID_HANDLE_VALUE) return false;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  theirs = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (theirs == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    CloseHandle(ours);
    SetLastError(err);
    return false;
  }
  return true;
}

}  // namespace

pelkora::Result<ToolProcess> ToolProcess::Start(const std::vector<std::string>& argv) {
  auto line = pelkora::WindowsCommandLine(argv);
  if (!line) return line.error();
  std::wstring commandLine = pelkora::WideFromUtf8(line.value());
  if (commandLine.empty()) return Error::Make("the command line is not UTF-8");

  // Closing the job ends every process in it: the tool and whatever it
  // started, even when this service itself ends without cleaning up.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return LastError("cannot make a job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const Error e = LastError("cannot set up the job object");
    CloseHandle(job);
    return e;
  }

  HANDLE ours = nullptr, theirs = nullptr;
  if (!MakeOutputPipe(ours, theirs)) {
    const Error e = LastError("cannot make a pipe");
    CloseHandle(job);
    return e;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nul =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  // Only the listed handles pass to the child, whatever else of ours is
  // inheritable at this moment (another thread's child's pipe, say).
  HANDLE handles[2] = {theirs, nul};
  const DWORD handleCount = nul == INVALID_HANDLE_VALUE ? 1 : 2;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attrBuffer(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  bool attrsOk = InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                 UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                           handleCount * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul == INVALID_HANDLE_VALUE ? nullptr : nul;
  si.StartupInfo.hStdOutput = theirs;
  si.StartupInfo.hStdError = theirs;
  si.lpAttributeList = attrsOk ? attrs : nullptr;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  const DWORD flags =
      CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (attrsOk ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL started = attrsOk && CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                                 nullptr, &si.StartupInfo, &pi);
  const DWORD startErr = attrsOk ? GetLastError() : ERROR_INVALID_PARAMETER;
  if (attrsOk) DeleteProcThreadAttributeList(attrs);
  CloseHandle(theirs);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(ours);
    CloseHandle(job);
    return Error::Make("cannot start " + argv[0] + ": " + WindowsErrorText(startErr));
  }
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    const Error e = LastError("cannot put " + argv[0] + " in a job object");
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(ours);
    CloseHandle(job);
    return e;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  return ToolProcess(static_cast<pid_t>(pi.dwProcessId), ours, pi.hProcess, job);
}

ToolProcess::ToolProcess(ToolProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      fd_(std::exchange(other.fd_, kNoOutput)),
      status_(std::move(other.status_)),
      process_(std::exchange(other.process_, nullptr)),
      job_(std::exchange(other.job_, nullptr)) {}

ToolProcess& ToolProcess::operator=(ToolProcess&& other) noexcept {
  if (this != &other) {
    Kill();
    CloseHandleOnce(fd_);
    CloseHandleOnce(process_);
    pid_ = std::exchange(other.pid_, -1);
    fd_ = std::exchange(other.fd_, kNoOutput);
    status_ = std::move(other.status_);
    process_ = std::exchange(other.process_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
  }
  return *this;
}

ToolProcess::~ToolProcess() {
  Kill();
  CloseHandleOnce(fd_);
  CloseHandleOnce(process_);
}

ToolProcess::Output ToolProcess::ReleaseOutput() { return std::exchange(fd_, kNoOutput); }

// The process handle keeps the child's id from being handed on, so there is
// no reaping to race with here; the job is what reaches its descendants.
void ToolProcess::Kill() {
  if (job_ != nullptr) {
    TerminateJobObject(job_, 1);
    CloseHandleOnce(job_);
  }
  if (process_ == nullptr || status_) return;
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  status_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
}

std::optional<int> ToolProcess::Poll() {
  if (process_ == nullptr || status_) return status_;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  status_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
  // Whatever the tool left running goes with it, rather than holding the
  // pipe open.
  if (job_ != nullptr) {
    TerminateJobObject(job_, 1);
    CloseHandleOnce(job_);
  }
  return status_;
}

}  // namespace service::tools
