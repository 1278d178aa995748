// SPDX-License-Identifier: Apache-2.0
// The watcher over the desktop's real clipboard (X11 under Xvfb), fed by real
// programs: xclip, xsel, and a GTK owner that acts as a password manager.
// Ticks come from a hand-moved clock so that "within one period" is exact.
#include "clipboard/clipboard_linux.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clipboard/natives.h"
#include "clipboard/watcher.h"
#include "common/glib_loop.h"
#include "tests/clipboard/fakes.h"

extern char** environ;

namespace clipboard {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::FakeClock;
using testing::Gate;
using testing::Recorder;

using Deadline = std::chrono::steady_clock::time_point;

int MillisecondsLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A child process started from an argument vector. Standard error goes to
// /dev/null, and so does standard output unless it is captured: xclip and
// xsel leave a process behind that keeps both open.
class Child {
 public:
  static std::unique_ptr<Child> Spawn(const std::vector<std::string>& args, std::optional<std::string_view> input,
                                      bool captureOutput) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (input && pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (captureOutput && pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (captureOutput) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    if (rc != 0) {
      if (in[1] >= 0) close(in[1]);
      if (out[0] >= 0) close(out[0]);
      return nullptr;
    }
    std::unique_ptr<Child> child(new Child(pid, out[0]));
    if (input) {
      const bool written = WriteAll(in[1], *input, std::chrono::steady_clock::now() + 10s);
      close(in[1]);
      if (!written) return nullptr;
    }
    return child;
  }

  ~Child() {
    if (!reaped_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits (bounded) for the process to end; true when it ended with status 0.
  [[nodiscard]] bool ExitsCleanly(std::chrono::milliseconds timeout = 10s) {
    pollfd p{pidfd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return false;
    reaped_ = true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Standard output up to its end (bounded).
  std::string ReadAll(std::chrono::milliseconds timeout = 10s) {
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    while (Fill(MillisecondsLeft(deadline)) > 0) {
    }
    return std::exchange(buffered_, {});
  }

  // The next line of standard output, without its newline (bounded).
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 10s) {
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t newline = buffered_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      if (Fill(MillisecondsLeft(deadline)) <= 0) return std::nullopt;
    }
  }

  // The lines written so far, without waiting.
  std::vector<std::string> LinesSoFar() {
    while (Fill(0) > 0) {
    }
    std::vector<std::string> lines;
    while (auto line = ReadLine(0ms)) lines.push_back(*line);
    return lines;
  }

 private:
  Child(pid_t pid, int out) : pid_(pid), pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))), out_(out) {}

  static bool WriteAll(int fd, std::string_view data, Deadline deadline) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (!data.empty()) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, MillisecondsLeft(deadline)) != 1) return false;
      const ssize_t n = write(fd, data.data(), data.size());
      if (n < 0 && errno != EAGAIN) return false;
      if (n > 0) data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads what standard output has within `ms`; the bytes read, 0 at its end
  // or when nothing came in time.
  ssize_t Fill(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return 0;
    char chunk[65536];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n > 0) buffered_.append(chunk, static_cast<std::size_t>(n));
    return n;
  }

  pid_t pid_;
  int pidfd_;
  int out_;
  bool reaped_ = false;
  std::string buffered_;
};

// Counts the owner changes this process hears of, after the watcher's counter
// has (its handler is connected first), so a test can wait for one.
class OwnerChanges {
 public:
  static void OnChange(GtkClipboard*, GdkEvent*, gpointer self) {
    auto* changes = static_cast<OwnerChanges*>(self);
    std::lock_guard<std::mutex> lock(changes->mu_);
    ++changes->count_;
    changes->cv_.notify_all();
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }
  [[nodiscard]] bool AwaitAfter(int before) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return count_ > before; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;  // guarded by mu_
};
OwnerChanges g_ownerChanges;

// GTK on a loop thread of its own, as the tray runs it in the application.
class GtkLoop : public ::testing::Environment {
 public:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // a child may close its input early
    Gate initialised;
    bool ok = false;
    thread_ = std::thread([&] {
      ok = gtk_init_check(nullptr, nullptr);
      initialised.Open();
      if (ok) gtk_main();
    });
    ASSERT_TRUE(initialised.Wait());
    ASSERT_TRUE(ok) << "no display";
    running_ = true;
    getChangeCount();  // the watcher's counter is connected first
    ASSERT_TRUE(pelkora::RunOnLoop(
        [] {
          g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change",
                           G_CALLBACK(OwnerChanges::OnChange), &g_ownerChanges);
        },
        10s));
  }
  void TearDown() override {
    if (running_) pelkora::RunOnLoop([] { gtk_main_quit(); });
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  bool running_ = false;
};
[[maybe_unused]] ::testing::Environment* const g_gtkLoop = ::testing::AddGlobalTestEnvironment(new GtkLoop);

enum class Tool { kXclip, kXsel };

// Copies `data` as another program does, and waits until this process has
// heard of the new owner.
void CopyWith(Tool tool, const std::string& data, const char* type = nullptr) {
  std::vector<std::string> args;
  if (tool == Tool::kXclip) {
    args = {"xclip", "-selection", "clipboard", "-i"};
    if (type != nullptr) args.insert(args.end(), {"-t", type});
  } else {
    args = {"xsel", "--clipboard", "--input"};
  }
  const int before = g_ownerChanges.Count();
  auto child = Child::Spawn(args, data, false);
  ASSERT_NE(child, nullptr) << args[0];
  ASSERT_TRUE(child->ExitsCleanly()) << args[0];
  ASSERT_TRUE(g_ownerChanges.AwaitAfter(before)) << args[0];
}

// The clipboard's text as another program reads it.
std::string ReadWithXsel() {
  auto child = Child::Spawn({"xsel", "--clipboard", "--output"}, std::nullopt, true);
  if (child == nullptr) return "<xsel failed>";
  std::string text = child->ReadAll();
  return child->ExitsCleanly() ? text : "<xsel failed>";
}

std::string LargeText(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "line " + std::to_string(i) + " 10." + std::to_string(i % 256) + ".0.1\n";
  }
  return text;
}

class DesktopClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    watcher_.OnTextChange(recorder_.Handler());
    ASSERT_FALSE(watcher_.Start());
    ASSERT_TRUE(clock_.AwaitIdle());
  }
  void Tick() { ASSERT_TRUE(clock_.Tick(Watcher::kDefaultInterval)); }

  FakeClock clock_;
  Recorder recorder_;
  Watcher watcher_{platformNatives(), clock_};
};

TEST_F(DesktopClipboard, TextsFromOtherProgramsArriveByteForByte) {
  const std::pair<Tool, std::string> copies[] = {
      {Tool::kXclip, "8.8.8.8"},
      {Tool::kXsel, "地址 1.1.1.1 — ünïcødé ✓"},
      {Tool::kXclip, "line one\nline two\r\n\n"},
      {Tool::kXsel, "\ttabs and trailing spaces   "},
      {Tool::kXclip, LargeText(4 << 20)},
      {Tool::kXsel, LargeText(2 << 20)},
      {Tool::kXclip, "small again 8.8.4.4"},  // no large baseline for the next test
  };
  std::vector<std::string> expected;
  for (const auto& [tool, text] : copies) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_NO_FATAL_FAILURE(CopyWith(tool, text));
    Tick();
    expected.push_back(text);
    const std::vector<std::string> reports = recorder_.Texts();
    ASSERT_EQ(reports.size(), expected.size());
    EXPECT_TRUE(reports.back() == text) << "got " << reports.back().size() << " bytes";
  }
}

TEST_F(DesktopClipboard, AnImageReadsAsNoTextAndKeepsTheLastText) {
  ASSERT_NO_FATAL_FAILURE(CopyWith(Tool::kXsel, "image test 2.2.2.2"));
  Tick();
  ASSERT_NO_FATAL_FAILURE(CopyWith(Tool::kXclip, "\x89PNG\r\n\x1a\n not really"s, "image/png"));
  Tick();
  auto text = watcher_.GetText();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "");
  ASSERT_NO_FATAL_FAILURE(CopyWith(Tool::kXclip, "image test 2.2.2.2"));
  Tick();
  ASSERT_NO_FATAL_FAILURE(CopyWith(Tool::kXsel, "after the image"));
  Tick();
  EXPECT_THAT(recorder_.Texts(), ElementsAre("image test 2.2.2.2", "after the image"));
}

TEST_F(DesktopClipboard, TwoCopiesInOnePeriodMakeOneReport) {
  ASSERT_NO_FATAL_FAILURE(CopyWith(Tool::kXsel, "first 3.3.3.3"));
  ASSERT_NO_FATAL_FAILURE(CopyWith(Tool::kXclip, "second 3.3.3.4"));
  Tick();
  EXPECT_THAT(recorder_.Texts(), ElementsAre("second 3.3.3.4"));
}

TEST_F(DesktopClipboard, PasswordManagerCopiesAreNeverRead) {
  struct Case {
    const char* hint;
    const char* text;
    ::testing::Matcher<std::vector<std::string>> asked;
    bool reported;
  };
  const Case cases[] = {
      {"secret", "hunter2 10.0.0.1", ElementsAre("asked x-kde-passwordManagerHint"), false},
      {"public", "not secret 10.0.0.2", ElementsAre("asked x-kde-passwordManagerHint", StartsWith("asked ")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    const std::size_t reportsBefore = recorder_.Texts().size();
    const int before = g_ownerChanges.Count();
    auto owner = Child::Spawn({CLIPBOARD_OWNER_PATH, c.hint, c.text}, std::nullopt, true);
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(owner->ReadLine(), "ready");
    ASSERT_TRUE(g_ownerChanges.AwaitAfter(before));
    Tick();
    // Every answer the owner gave was printed before it was sent.
    EXPECT_THAT(owner->LinesSoFar(), c.asked);
    EXPECT_EQ(recorder_.Texts().size(), reportsBefore + (c.reported ? 1 : 0));
    auto text = watcher_.GetText();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), c.reported ? c.text : "");
  }
}

TEST_F(DesktopClipboard, OwnCopiesReachOtherProgramsAndOnlyTheWatchersOwnIsSilent) {
  int before = g_ownerChanges.Count();
  ASSERT_FALSE(watcher_.SetText("own 9.9.9.9"));
  ASSERT_TRUE(g_ownerChanges.AwaitAfter(before));
  EXPECT_EQ(ReadWithXsel(), "own 9.9.9.9");
  Tick();
  EXPECT_THAT(recorder_.Texts(), IsEmpty());

  // The application's copies through the toolkit are news to the watcher:
  // the application recognises its own text itself.
  before = g_ownerChanges.Count();
  ASSERT_FALSE(SetSystemText("1.2.3.4"));
  ASSERT_TRUE(g_ownerChanges.AwaitAfter(before));
  EXPECT_EQ(ReadWithXsel(), "1.2.3.4");
  Tick();
  EXPECT_THAT(recorder_.Texts(), ElementsAre("1.2.3.4"));

  EXPECT_TRUE(SetSystemText("1.2.3.4\0tail"s));
  EXPECT_TRUE(SetSystemText("\xFF"));
  EXPECT_EQ(ReadWithXsel(), "1.2.3.4");
}

TEST(DesktopClipboardLoop, AStuckLoopFailsInTimeAndNothingHappensLater) {
  Gate entered, release;
  std::thread blocker([&] {
    pelkora::RunOnLoop([&] {
      entered.Open();
      EXPECT_TRUE(release.Wait());
    });
  });
  ASSERT_TRUE(entered.Wait());
  EXPECT_TRUE(SetSystemText("never 5.5.5.5"));
  char* text = getClipboardText();
  EXPECT_EQ(text, nullptr);
  std::free(text);
  release.Open();
  blocker.join();
  pelkora::RunOnLoop([] {});  // everything queued before has been dispatched
  EXPECT_NE(ReadWithXsel(), "never 5.5.5.5");
}

TEST(DesktopClipboardNew, WatchesWithARealTicker) {
  std::unique_ptr<Clipboard> watcher = New();
  ASSERT_NE(watcher, nullptr);
  Recorder recorder;
  watcher->SetInterval(20ms);
  watcher->OnTextChange(recorder.Handler());
  ASSERT_FALSE(watcher->Start());
  ASSERT_NO_FATAL_FAILURE(CopyWith(Tool::kXsel, "real ticker 4.4.4.4"));
  ASSERT_TRUE(recorder.AwaitCount(1));
  EXPECT_THAT(recorder.Texts(), ElementsAre("real ticker 4.4.4.4"));
  watcher->Stop();
}

}  // namespace
}  // namespace clipboard
