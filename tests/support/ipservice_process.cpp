// SPDX-License-Identifier: Apache-2.0
#include "tests/support/ipservice_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "common/spawn.h"

namespace pelkora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Making the certificates and starting Python take well under a second; the
// bound only keeps a broken machine from hanging the test.
constexpr auto kStepLimit = std::chrono::seconds(30);

std::string errnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// A pipe whose ends are close-on-exec and above the descriptors a child is
// handed them as.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (!pelkora::MakeCloexecPipe(fds)) return;
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeWrite();
    if (read >= 0) close(read);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return read >= 0 && write >= 0; }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

// Starts argv[0] with each of `fds` (parent descriptor, child descriptor) given
// to the child; stdin, stdout and stderr are shared with the test.
Result<pid_t> spawn(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& fds) {
  pelkora::SpawnRequest request;
  request.argv = args;
  request.in = pelkora::ChildStream::Inherit();
  request.out = pelkora::ChildStream::Inherit();
  request.err = pelkora::ChildStream::Inherit();
  for (const auto& [from, to] : fds) request.placed.push_back({from, to});
  return pelkora::Spawn(request);
}

// Reads from `fd` until a newline (when `line`) or end of file, at most until
// `deadline`.
Result<std::string> readUntil(int fd, bool line, Clock::time_point deadline) {
  std::string text;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Error::Make("timed out waiting for the child");
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::Make(errnoText("poll", errno));
    if (n == 0) continue;
    char buf[256];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error::Make(errnoText("read", errno));
    if (got == 0) return text;
    text.append(buf, static_cast<std::size_t>(got));
    if (line && text.find('\n') != std::string::npos) return text;
  }
}

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

Result<std::unique_ptr<IPService>> IPService::Start() {
  static std::once_flag curlOnce;
  std::call_once(curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<IPService> service(new IPService);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/pelkora-ipservice-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return Error::Make(errnoText("mkdtemp", errno));
  service->dir_ = pattern;
  const std::string support = PELKORA_TEST_SUPPORT_DIR;

  {
    // The script's end closes its fd 3: the end of the pipe tells it has run.
    Pipe done;
    if (!done.ok()) return Error::Make(errnoText("pipe", errno));
    auto pid = spawn({support + "/make-test-cert", service->dir_}, {{done.write, 3}});
    if (!pid) return pid.error();
    done.closeWrite();
    auto waited = readUntil(done.read, false, Clock::now() + kStepLimit);
    if (!waited) kill(pid.value(), SIGKILL);
    int status = 0;
    waitpid(pid.value(), &status, 0);
    if (!waited) return Error::Make("make-test-cert: " + waited.error().message());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error::Make("make-test-cert failed");
  }

  // The service says on `ready` when it listens, and exits when `lifeline`
  // ends: when we stop it, or when this process dies without stopping it.
  Pipe ready;
  auto lifeline = std::make_unique<Pipe>();
  if (!ready.ok() || !lifeline->ok()) return Error::Make(errnoText("pipe", errno));
  auto pid = spawn({"/usr/bin/python3", support + "/ipservice.py", "--cert", service->dir_ + "/server.pem", "--key",
                    service->dir_ + "/server.key", "--http", "--ready-fd", "3", "--exit-on-eof", "4"},
                   {{ready.write, 3}, {lifeline->read, 4}});
  if (!pid) return pid.error();
  service->pid_ = pid.value();
  ready.closeWrite();
  close(lifeline->read);
  lifeline->read = -1;
  service->lifeline_ = lifeline->write;
  lifeline->write = -1;
  auto line = readUntil(ready.read, true, Clock::now() + kStepLimit);
  if (!line) return Error::Make("ipservice: " + line.error().message());
  int httpsPort = 0;
  int httpPort = 0;
  if (std::sscanf(line.value().c_str(), "%d %d", &httpsPort, &httpPort) != 2 || httpsPort <= 0 || httpPort <= 0) {
    return Error::Make("ipservice did not start (it said '" + line.value() + "')");
  }
  service->baseURL_ = "https://127.0.0.1:" + std::to_string(httpsPort) + "/";
  service->plainBaseURL_ = "http://127.0.0.1:" + std::to_string(httpPort) + "/";
  return service;
}

IPService::~IPService() {
  if (lifeline_ >= 0) close(lifeline_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

Error IPService::SetScript(const std::string& json) { return control("POST", "__control/script", json).error(); }

Error IPService::Reset() { return control("POST", "__control/reset", "").error(); }

Result<std::string> IPService::Stats() { return control("GET", "__control/stats", ""); }

Result<std::string> IPService::control(const char* method, const std::string& path, const std::string& body) {
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Error::Make("curl_easy_init failed");
  const std::string url = baseURL_ + path;
  const std::string ca = CAFile();
  std::string reply;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &reply);
  if (std::string_view(method) == "POST") {
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode code = curl_easy_perform(h.get());
  if (code != CURLE_OK) return Error::Make(path + ": " + curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return Error::Make(path + ": status " + std::to_string(status) + ": " + reply);
  return reply;
}

}  // namespace pelkora::testing
