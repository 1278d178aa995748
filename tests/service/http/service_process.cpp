// SPDX-License-Identifier: Apache-2.0
#include "tests/service/http/service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#if PELKORA_TEST_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#endif
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/spawn.h"
#include "service/data/mkxdb.h"
#include "tests/support/cloexec.h"

namespace service::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A write to a peer that has gone must fail, not end the test with SIGPIPE
// (macOS: SO_NOSIGPIPE on the socket instead).
#ifdef MSG_NOSIGNAL
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
// Adds no flag to send(); Connect sets the socket option instead where the platform has it.
constexpr int kNoSignal = 0;
#endif

// Returns the new directory's path, or an empty string on failure, which callers must check.
// mkdtemp writes the final name over the X characters in place, so it needs a writable buffer. An
// empty TMPDIR counts as unset. Removing the directory is left to the owner.
std::string makeTempDir(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// Spawns argv with each (parent fd, child fd) pair handed over, stdin and
// stdout the test's, stderr to `errFd` or else to `errFile` when given (else
// the test's).
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& fds,
            const std::string& errFile, int givenErrFd = -1) {
  pelkora::SpawnRequest request;
  request.argv = args;
  request.in = pelkora::ChildStream::Inherit();
  request.out = pelkora::ChildStream::Inherit();
  request.err = pelkora::ChildStream::Inherit();
  int errFd = -1;
  // A descriptor given by the caller wins over errFile, which is then not created, so a log read
  // from that path is empty.
  if (givenErrFd >= 0) {
    request.err = pelkora::ChildStream::From(givenErrFd);
  } else if (!errFile.empty()) {
    // O_TRUNC drops the output of an earlier run under the same name.
    errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errFd < 0) return -1;
    request.err = pelkora::ChildStream::From(errFd);
  }
  for (const auto& [from, to] : fds) request.placed.push_back({from, to});
  const auto pid = pelkora::Spawn(request);
  // The child has its own copy by now, so the one opened here is closed whether or not the spawn
  // worked. A givenErrFd stays open, as it belongs to the caller.
  if (errFd >= 0) close(errFd);
  return pid ? pid.value() : -1;
}

// Polls every 10 ms instead of blocking, so the limit holds. Gives the exit code, or -1 if a
// signal ended the child or waitpid failed. An empty result means the child is still running and
// not yet reaped, so the caller has to wait for it again.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    // Checked after waitpid, so a child that has ended by the deadline is still reported, and a
    // limit of zero still looks once.
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A file that is missing or cannot be opened reads as an empty string; Children relies on this for
// processes that vanish during the scan.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string ServiceBinary() { return PELKORA_SERVICE_BINARY; }

// Writes a small IPv4 and a small IPv6 database and a sources.json into a fresh directory. The
// object owns the directory from the moment it exists, so each early error return removes it
// through the destructor.
pelkora::Result<std::unique_ptr<TestData>> TestData::Make() {
  using data::mkxdb::Key;
  using data::mkxdb::Segment;
  const auto v4 = [](unsigned a, unsigned b, unsigned c, unsigned d) -> Key {
    return Key{a << 24 | b << 16 | c << 8 | d};
  };
  // Sets the first two 16-bit groups and the last one, leaving the five between at zero. Each
  // group is widened to Key before the shift, since a shift by 112 is undefined on an int.
  const auto v6 = [](std::uint16_t g0, std::uint16_t g1, std::uint16_t low) -> Key {
    return (Key{g0} << 112) | (Key{g1} << 96) | Key{low};
  };
  // The low 96 bits all set. Or-ed with 2400:3200:: this gives the last address of that /32,
  // because 128 - 96 = 32.
  const Key all96 = (Key{1} << 96) - 1;
  const std::string lan = "0|0|内网IP|内网IP|0";
  const std::vector<Segment> segments4 = {
      {v4(8, 8, 8, 0), v4(8, 8, 8, 255), "美国|0|0|Level3|US|15169|Google LLC"},
      {v4(10, 0, 0, 0), v4(10, 255, 255, 255), lan},
      {v4(127, 0, 0, 0), v4(127, 255, 255, 255), lan},
      {v4(192, 168, 0, 0), v4(192, 168, 255, 255), lan},
  };
  const std::vector<Segment> segments6 = {
      {Key{1}, Key{1}, lan},
      {v6(0x2400, 0x3200, 0), v6(0x2400, 0x3200, 0) | all96,
       "中国|浙江省|杭州市|阿里云|CN|37963|Hangzhou Alibaba Advertising Co.,Ltd."},
  };
  auto d = std::unique_ptr<TestData>(new TestData);
  d->dir_ = makeTempDir("pelkora-svc-data");
  if (d->dir_.empty()) return pelkora::Error::Make("mkdtemp failed");
  for (const auto& [family, segments] : {std::pair{4, segments4}, std::pair{6, segments6}}) {
    auto file = data::mkxdb::BuildXdb(family, 1700000000, segments);
    if (!file) return file.error();
    std::ofstream out(d->dir_ + (family == 4 ? "/ipv4.xdb" : "/ipv6.xdb"), std::ios::binary);
    out << file.value();
    if (!out) return pelkora::Error::Make("cannot write the test data");
  }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the caller can start a service on the directory.
  std::ofstream(d->dir_ + "/sources.json")
      << R"({"sources":[{"name":"test-data","version":"1","licence":"CC0-1.0","attribution":"<made for tests>"}]})";
  return d;
}

TestData::~TestData() {
  // The overload with an error code does not throw for file system errors, which matters in a
  // destructor.
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// Runs the make-test-cert helper with the new directory as its argument and gives it 30 seconds.
// The helper's stderr goes to the test's own, so its messages appear in the test output.
pelkora::Result<std::unique_ptr<TestCerts>> TestCerts::Make() {
  auto certs = std::unique_ptr<TestCerts>(new TestCerts);
  certs->dir_ = makeTempDir("pelkora-svc-certs");
  if (certs->dir_.empty()) return pelkora::Error::Make("mkdtemp failed");
  const pid_t pid = spawn({std::string(PELKORA_TEST_SUPPORT_DIR) + "/make-test-cert", certs->dir_}, {}, "");
  if (pid < 0) return pelkora::Error::Make("cannot run make-test-cert");
  const auto status = waitFor(pid, std::chrono::seconds(30));
  // The empty case is tested first, because reading the value of an empty optional is undefined.
  if (!status || *status != 0) return pelkora::Error::Make("make-test-cert failed");
  return certs;
}

TestCerts::~TestCerts() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// Starts the service with its pipes at fixed descriptors: 3 to report readiness, 4 as the lifeline
// and 5 for a key if one is given. It returns once the service has written "ready" and its port,
// so a caller can connect at once.
pelkora::Result<std::unique_ptr<ServiceProcess>> ServiceProcess::Start(const std::vector<std::string>& args,
                                                                       const Extras& extras) {
  auto s = std::unique_ptr<ServiceProcess>(new ServiceProcess);
  // Together with the process id this gives each service of each test process its own log file.
  static int counter = 0;
  s->logFile_ = std::filesystem::temp_directory_path().string() + "/pelkora-svc-" + std::to_string(getpid()) + "-" +
                std::to_string(counter++) + ".log";
  int ready[2];
  int lifeline[2];
  // Close-on-exec keeps these ends out of other children. A stray copy of the lifeline's write end
  // would hold it open after EndLifeline closes ours.
  if (!pelkora::MakeCloexecPipe(ready) || !pelkora::MakeCloexecPipe(lifeline))
    return pelkora::Error::Make("pipe failed");
  std::vector<std::string> argv = {ServiceBinary(), "--ready-fd", "3", "--lifeline-fd", "4"};
  std::vector<std::pair<int, int>> fds = {{ready[1], 3}, {lifeline[0], 4}};
  int key[2] = {-1, -1};
  // The key is written before the child exists, so it has to fit in the pipe's buffer; nobody is
  // reading yet.
  if (!extras.key.empty()) {
    if (!pelkora::MakeCloexecPipe(key)) return pelkora::Error::Make("pipe failed");
    (void)!write(key[1], extras.key.data(), extras.key.size());
    // With the write end closed, the reader meets end of file right after the key.
    close(key[1]);
    argv.insert(argv.end(), {"--key-fd", "5"});
    fds.emplace_back(key[0], 5);
  }
  // Names only from a server the test names: by default one that answers
  // nothing, never the machine's resolver.
  if (std::find(args.begin(), args.end(), "--dns-server") == args.end()) {
    argv.insert(argv.end(), {"--dns-server", "127.0.0.1:9"});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  s->pid_ = spawn(argv, fds, s->logFile_, extras.stderrFd);
  // The parent must drop its copy of the write end. Otherwise a service that dies at startup would
  // never cause an end of file below, and the loop would run its full 20 seconds.
  close(ready[1]);
  close(lifeline[0]);
  if (key[0] >= 0) close(key[0]);
  // Stored before the pid is checked, so the destructor closes it on the failure path as well.
  s->lifeline_ = lifeline[1];
  if (s->pid_ < 0) {
    close(ready[0]);
    return pelkora::Error::Make("cannot start pelkora-service");
  }
  std::string line;
  const auto end = Clock::now() + std::chrono::seconds(20);
  // The line may arrive in pieces, so they are collected until a newline, end of file or the
  // deadline. The short poll keeps the deadline checked while nothing arrives.
  while (line.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    const ssize_t n = read(ready[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(ready[0]);
  unsigned port = 0;
  // The range is checked before the value is narrowed to 16 bits: 70000 would otherwise turn into
  // port 4464.
  if (std::sscanf(line.c_str(), "ready %u", &port) != 1 || port == 0 || port > 65535) {
    // The log has to be read now, since returning destroys s, which kills the child and deletes
    // the file.
    return pelkora::Error::Make("pelkora-service did not get ready: '" + line + "'; log: " + s->Log());
  }
  s->port_ = static_cast<std::uint16_t>(port);
  return s;
}

// For runs expected to end by themselves, such as ones with bad arguments; no pipes are handed
// over. Returns the exit code, or -1 if the start failed, a signal ended the run or the limit
// passed. The log is filled in except when the start failed.
int ServiceProcess::RunToExit(const std::vector<std::string>& args, std::string& log, std::chrono::milliseconds limit) {
  // The name holds only the process id, so calls within one test process must not overlap.
  const std::string logFile =
      std::filesystem::temp_directory_path().string() + "/pelkora-svc-run-" + std::to_string(getpid()) + ".log";
  std::vector<std::string> argv = {ServiceBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = spawn(argv, {}, logFile);
  if (pid < 0) return -1;
  auto status = waitFor(pid, limit);
  if (!status) {
    kill(pid, SIGKILL);
    // Reaps the killed child before the log is read. Its result is not used: status stays empty
    // and the function returns -1.
    waitFor(pid, std::chrono::seconds(5));
  }
  log = readFile(logFile);
  std::remove(logFile.c_str());
  return status.value_or(-1);
}

ServiceProcess::~ServiceProcess() {
  if (lifeline_ >= 0) close(lifeline_);
  // Terminate and EndLifeline set pid_ to -1 once they have collected the exit, so this cannot
  // signal another process that has since been given the same id.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitFor(pid_, std::chrono::seconds(5));
  }
  std::remove(logFile_.c_str());
}

std::string ServiceProcess::Log() const { return readFile(logFile_); }

// Asks for an orderly stop and returns the exit code. If the limit passes the result is empty and
// pid_ is kept, so the destructor still kills the service.
std::optional<int> ServiceProcess::Terminate(std::chrono::milliseconds limit) {
  kill(pid_, SIGTERM);
  auto status = waitFor(pid_, limit);
  if (status) pid_ = -1;
  return status;
}

// Closing the only write end lets the service see end of file on descriptor 4, as it would if the
// test process died.
std::optional<int> ServiceProcess::EndLifeline(std::chrono::milliseconds limit) {
  close(lifeline_);
  // Keeps the destructor from closing this number again, which may belong to another file by then.
  lifeline_ = -1;
  auto status = waitFor(pid_, limit);
  if (status) pid_ = -1;
  return status;
}

// Lists direct children only, not their descendants. A failed system query gives an empty list,
// which looks the same as having no children.
std::vector<pid_t> ServiceProcess::Children() const {
  std::vector<pid_t> out;
#if defined(__APPLE__)
  // Every process's record, and the parent it names.
  int mib[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  std::size_t size = 0;
  if (sysctl(mib, 4, nullptr, &size, nullptr, 0) != 0) return out;
  // The first call only asks for the size; 16 spare records leave room for processes that start
  // before the second call.
  std::vector<kinfo_proc> procs(size / sizeof(kinfo_proc) + 16);
  size = procs.size() * sizeof(kinfo_proc);
  if (sysctl(mib, 4, procs.data(), &size, nullptr, 0) != 0) return out;
  // The second call sets size to the bytes it really filled, so the unused records are cut off.
  procs.resize(size / sizeof(kinfo_proc));
  for (const kinfo_proc& p : procs) {
    if (p.kp_eproc.e_ppid == pid_) out.push_back(p.kp_proc.p_pid);
  }
  return out;
#else
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    // Names that are not numbers, such as "self", become 0 and are skipped.
    if (pid <= 0) continue;
    const std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    // pid (comm) state ppid ...: comm may hold spaces, so look after the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // For "42 (a b) S 7" the scan starts after the parenthesis and reads state S and parent 7.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid_) out.push_back(pid);
  }
  closedir(d);
  return out;
#endif
}

// Opens a plain connection, or a TLS one when caFile is given. The object owns the socket from its
// creation, so an error return closes it.
pelkora::Result<std::unique_ptr<RawClient>> RawClient::Connect(std::uint16_t port, const std::string& caFile,
                                                               const std::string& host, const std::string& from) {
  auto c = std::unique_ptr<RawClient>(new RawClient);
  // A colon selects IPv6. The host must be a numeric address, as inet_pton does not resolve names.
  const bool v6 = host.find(':') != std::string::npos;
  c->fd_ = pelkora::test::CloexecSocket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM);
  if (c->fd_ < 0) return pelkora::Error::Make("socket failed");
  int rc = -1;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
    rc = connect(c->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    // Sets the source address, for IPv4 only. The local port stays zero, so the system picks one.
    if (!from.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from.c_str(), &local.sin_addr);
      if (bind(c->fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return pelkora::Error::Make(std::string("bind: ") + std::strerror(errno));
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    rc = connect(c->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) return pelkora::Error::Make(std::string("connect: ") + std::strerror(errno));
  // Caps each blocking receive and send at 10 seconds, including those of the TLS handshake. It is
  // set after connect, which it does not limit.
  timeval tv{10, 0};
  setsockopt(c->fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(c->fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#ifdef SO_NOSIGPIPE
  const int on = 1;
  setsockopt(c->fd_, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  if (caFile.empty()) return c;
#if !PELKORA_TEST_TLS
  return pelkora::Error::Make("this build of the tests has no TLS client");
#else
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Stored before the check, so the destructor frees it on the error returns too.
  c->ctx_ = ctx;
  if (ctx == nullptr || SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
    return pelkora::Error::Make("cannot load the CA");
  }
  // Makes the handshake fail when the certificate does not chain to the given CA; the client
  // default would let it pass.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  c->ssl_ = ssl;
  SSL_set_fd(ssl, c->fd_);
  // Also ties the certificate to this host; without it, one from the same CA for another name
  // would be accepted.
  SSL_set1_host(ssl, host.c_str());
  if (SSL_connect(ssl) != 1) {
    char err[256];
    ERR_error_string_n(ERR_get_error(), err, sizeof err);
    return pelkora::Error::Make(std::string("TLS handshake failed: ") + err);
  }
  return c;
#endif
}

RawClient::~RawClient() {
#if PELKORA_TEST_TLS
  // The SSL object goes first, then its context, then the socket. SSL_set_fd does not hand over
  // ownership of the descriptor, so it still has to be closed here.
  if (ssl_ != nullptr) SSL_free(static_cast<SSL*>(ssl_));
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
#endif
  if (fd_ >= 0) close(fd_);
}

// Repeats until all bytes are taken, since one call may accept only part. On false, some of the
// bytes may already have been sent.
bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    int n = 0;
#if PELKORA_TEST_TLS
    if (ssl_ != nullptr) {
      n = SSL_write(static_cast<SSL*>(ssl_), bytes.data(), static_cast<int>(bytes.size()));
    } else
#endif
    {
      n = static_cast<int>(send(fd_, bytes.data(), bytes.size(), kNoSignal));
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns everything received on this connection so far, including bytes from earlier calls and
// after the marker. A marker that is already buffered therefore returns at once. An empty marker
// reads until the peer ends or the limit passes. The result does not say which case ended the
// wait, so callers must look for the marker themselves.
std::string RawClient::ReadUntil(std::string_view marker, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!ended_ && (marker.empty() || buffered_.find(marker) == std::string::npos)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
#if PELKORA_TEST_TLS
    SSL* ssl = static_cast<SSL*>(ssl_);
    // Bytes OpenSSL has already decrypted no longer show up on the socket, so polling for them
    // could wait out the whole limit.
    const bool pending = ssl != nullptr && SSL_pending(ssl) > 0;
#else
    const bool pending = false;
#endif
    if (!pending) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the remaining time is worked
      // out again.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    }
    char buf[16384];
    int n = 0;
#if PELKORA_TEST_TLS
    if (ssl != nullptr) {
      n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) {
        const int err = SSL_get_error(ssl, n);
        // Only part of a TLS record has arrived, which is not the end of the connection.
        if (err == SSL_ERROR_WANT_READ) continue;
        ended_ = true;
        break;
      }
    } else
#endif
    {
      n = static_cast<int>(recv(fd_, buf, sizeof buf, 0));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero is the peer's orderly close and a negative value a real error; both end reading for
      // good.
      if (n <= 0) {
        ended_ = true;
        break;
      }
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
  return buffered_;
}

// Lingering with a zero timeout makes close drop unsent data and reset the connection instead of
// ending it in order. Afterwards ReadUntil returns what is buffered without touching the socket.
void RawClient::Abort() {
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd_);
  fd_ = -1;
  ended_ = true;
}

// Reads the three characters after the nine of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
// A reply that is too short or starts otherwise gives 0. The digits are copied because atoi needs
// a terminated string.
int StatusOf(std::string_view reply) {
  if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return 0;
  return std::atoi(std::string(reply.substr(9, 3)).c_str());
}

}  // namespace service::testing
