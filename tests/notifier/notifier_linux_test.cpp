// SPDX-License-Identifier: Apache-2.0
// The Linux notifier against a real notification server on a private session
// bus: python-dbusmock's notification daemon, started as a process of its own.
// The test reads what reached the server and plays the user's answers as the
// server's signals.
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "notifier/notifier.h"
#include "tests/support/glib_loop_thread.h"
#include "tests/support/own_bus_connection.h"

namespace notifier {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kPatience = 10s;  // bound of every wait on another process
constexpr char kServerName[] = "org.freedesktop.Notifications";
constexpr char kServerPath[] = "/org/freedesktop/Notifications";
constexpr char kMockInterface[] = "org.freedesktop.DBus.Mock";

// Polls `done` until it holds or kPatience has passed.
template <typename F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

using pelkora::test_support::LoopThread;

LoopThread* loop = nullptr;

class LoopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { loop = new LoopThread(); }
  void TearDown() override {
    notifier::Cleanup();
    delete loop;
    loop = nullptr;
  }
};

const auto* const kLoopEnvironment = ::testing::AddGlobalTestEnvironment(new LoopEnvironment);

// Click reports with the thread each one arrived on.
class Reports {
 public:
  pelkora::TextHandler Handler() {
    return [this](const std::string& report) {
      std::lock_guard<std::mutex> lock(mu_);
      got_.push_back(report);
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  // Waits for the next report; "<none>" when none came in time.
  std::string Next() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, kPatience, [&] { return taken_ < got_.size(); })) return "<none>";
    EXPECT_EQ(threads_[taken_], loop->id()) << "report not delivered on the loop thread";
    return got_[taken_++];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> got_;
  std::vector<std::thread::id> threads_;
  std::size_t taken_ = 0;
};

struct NotifyCall {
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
};

// A connection of the test's own, used from the test thread only.
class Bus {
 public:
  Bus() {
    std::string error;
    conn_ = pelkora::test_support::OpenOwnSessionConnection(error);
    if (conn_ == nullptr) ADD_FAILURE() << "no session bus: " << error;
  }
  ~Bus() {
    if (conn_ != nullptr) g_object_unref(conn_);
  }

  bool ServerRunning() {
    GVariant* reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", kServerName));
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // Every Notify call the server has had, in order; the n-th got the id n.
  std::vector<NotifyCall> NotifyCalls() {
    std::vector<NotifyCall> calls;
    GVariant* reply = Call(kServerName, kServerPath, kMockInterface, "GetMethodCalls", g_variant_new("(s)", "Notify"));
    if (reply == nullptr) return calls;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(tav))", &iter);
    guint64 timestamp = 0;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(iter, "(tav)", &timestamp, &args)) {
      std::vector<GVariant*> values;
      GVariant* value = nullptr;
      while ((value = g_variant_iter_next_value(args)) != nullptr) {
        values.push_back(g_variant_get_variant(value));
        g_variant_unref(value);
      }
      // app_name, replaces_id, app_icon, summary, body, actions, hints, timeout
      if (values.size() == 8) {
        NotifyCall call{g_variant_get_string(values[3], nullptr), g_variant_get_string(values[4], nullptr), {}};
        gsize n = 0;
        const gchar** actions = g_variant_get_strv(values[5], &n);
        call.actions.assign(actions, actions + n);
        g_free(actions);
        calls.push_back(std::move(call));
      }
      for (GVariant* v : values) g_variant_unref(v);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return calls;
  }

  // Waits until the server has had `count` Notify calls and returns them.
  std::vector<NotifyCall> WaitForNotifyCalls(std::size_t count) {
    std::vector<NotifyCall> calls;
    EXPECT_TRUE(Eventually([&] { return (calls = NotifyCalls()).size() >= count; }))
        << "the server got " << calls.size() << " of " << count << " notifications";
    return calls;
  }

  // The user pressed a button ("ACTION_1") or clicked the notification ("default").
  void Invoke(guint32 id, const char* action) { Emit("ActionInvoked", "us", g_variant_new("(us)", id, action)); }
  // Replaces the capabilities the server advertises from now on, as another
  // server taking the name would.
  void SetCapabilities(const std::string& caps) {
    std::string list;
    for (std::size_t at = 0; at < caps.size();) {
      std::size_t end = caps.find(' ', at);
      if (end == std::string::npos) end = caps.size();
      list += (list.empty() ? "'" : ", '") + caps.substr(at, end - at) + "'";
      at = end + 1;
    }
    GVariant* reply =
        Call(kServerName, kServerPath, kMockInterface, "AddMethod",
             g_variant_new("(sssss)", kServerName, "GetCapabilities", "", "as", ("ret = [" + list + "]").c_str()));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  // The notification went away (2: dismissed by the user).
  void Close(guint32 id) { Emit("NotificationClosed", "uu", g_variant_new("(uu)", id, 2u)); }

 private:
  void Emit(const char* name, const char* signature, GVariant* tuple) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_ref_sink(tuple);
    for (gsize i = 0; i < g_variant_n_children(tuple); ++i) {
      GVariant* child = g_variant_get_child_value(tuple, i);
      g_variant_builder_add(&args, "v", child);
      g_variant_unref(child);
    }
    g_variant_unref(tuple);
    GVariant* reply = Call(kServerName, kServerPath, kMockInterface, "EmitSignal",
                           g_variant_new("(sssav)", kServerName, name, signature, &args));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  GVariant* Call(const char* dest, const char* path, const char* iface, const char* method, GVariant* params) {
    if (conn_ == nullptr) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(conn_, dest, path, iface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    return reply;
  }

  GDBusConnection* conn_ = nullptr;
};

// Captures what is written to standard error, where the system log echoes
// its lines for this test (openlog with LOG_PERROR).
class StderrCapture {
 public:
  StderrCapture() {
    char name[] = "/tmp/notifier-stderr-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() {
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    unlink(path_.c_str());
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// Runs first, while no server owns the name. The bus starts nothing on
// demand, so the post is refused at once.
TEST(LinuxNotifierWithoutServerTest, LogsAndCarriesOn) {
  Bus bus;
  ASSERT_FALSE(bus.ServerRunning());
  openlog("notifier-test", LOG_PERROR, LOG_USER);
  auto n = New();
  ASSERT_FALSE(n->Init());
  Reports reports;
  n->SetOnClick(reports.Handler());
  {
    StderrCapture err;
    EXPECT_FALSE(n->Show("检测到 IP", "body", "Ping", "ip-8.8.8.8"));
    EXPECT_TRUE(Eventually([&] { return err.Text().find("通知发送失败") != std::string::npos; })) << err.Text();
    EXPECT_THAT(err.Text(), HasSubstr("org.freedesktop.Notifications"));
  }
  closelog();
}

class LinuxNotifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* argv[] = {"/usr/bin/python3",
                          "-m",
                          "dbusmock",
                          "--template",
                          "notification_daemon",
                          "-p",
                          R"({"capabilities": "actions body"})",
                          nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &server_, &error)) {
      FAIL() << "cannot start the notification server: " << error->message;
    }
    Bus bus;
    ASSERT_TRUE(Eventually([&] { return bus.ServerRunning(); })) << "the server did not appear";
  }

  static void TearDownTestSuite() {
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    int status = 0;
    if (!Eventually([&] { return waitpid(server_, &status, WNOHANG) == server_; })) {
      kill(server_, SIGKILL);
      waitpid(server_, &status, 0);
    }
    g_spawn_close_pid(server_);
    server_ = 0;
  }

  void SetUp() override {
    ASSERT_FALSE(notifier_->Init());
    notifier_->SetOnClick(reports_.Handler());
    base_ = bus_.NotifyCalls().size();
  }

  // Posts one notification and returns the id the server gave it.
  guint32 Post(std::string_view title, std::string_view body, std::string_view buttons, std::string_view userData) {
    EXPECT_FALSE(notifier_->Show(title, body, buttons, userData));
    const std::size_t count = ++base_;
    bus_.WaitForNotifyCalls(count);
    return static_cast<guint32>(count);
  }

  static inline GPid server_ = 0;
  Bus bus_;
  Reports reports_;
  std::unique_ptr<Notifier> notifier_ = New();
  std::size_t base_ = 0;
};

TEST_F(LinuxNotifierTest, PostsTitleBodyAndButtons) {
  using namespace std::string_literals;
  const struct {
    std::string title, body, buttons;
    NotifyCall want;
  } cases[] = {
      {"检测到 IP",
       "美国 加利福尼亚\nGoogle",
       "Ping, Tcping, Trace",
       {"检测到 IP",
        "美国 加利福尼亚\nGoogle",
        {"ACTION_0", "Ping", "ACTION_1", "Tcping", "ACTION_2", "Trace", "default", "打开"}}},
      {"t", "b", " ,\n Ping , \n,Trace\t", {"t", "b", {"ACTION_0", "Ping", "ACTION_1", "Trace", "default", "打开"}}},
      {"t",
       "b",
       "One,Two,Three,Four,Five",
       {"t", "b", {"ACTION_0", "One", "ACTION_1", "Two", "ACTION_2", "Three", "default", "打开"}}},
      {"已复制", "", "", {"已复制", "", {"default", "打开"}}},
      {"cut\0here"s, "bad \xFF byte", "", {"cut", "bad \uFFFD byte", {"default", "打开"}}},
  };
  for (const auto& c : cases) {
    const guint32 id = Post(c.title, c.body, c.buttons, "u");
    const NotifyCall got = bus_.NotifyCalls().at(id - 1);
    EXPECT_EQ(got.summary, c.want.summary);
    EXPECT_EQ(got.body, c.want.body);
    EXPECT_EQ(got.actions, c.want.actions) << "buttons \"" << c.buttons << '"';
  }
}

// A server that reads the body as markup gets it escaped; the title is never
// markup. The server is asked at each post, so a change of server counts.
TEST_F(LinuxNotifierTest, BodyIsEscapedOnlyForServersThatReadMarkup) {
  const struct {
    std::string caps, body;
  } cases[] = {
      {"actions body body-markup", "IP：1.2.3.4\n运营商：AT&amp;T &lt;US&gt;"},
      {"actions body", "IP：1.2.3.4\n运营商：AT&T <US>"},
      {"actions body-markup body", "IP：1.2.3.4\n运营商：AT&amp;T &lt;US&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caps);
    bus_.SetCapabilities(c.caps);
    const guint32 id = Post("AT&T <b>", "IP：1.2.3.4\n运营商：AT&T <US>", "Ping", "u");
    const NotifyCall got = bus_.NotifyCalls().at(id - 1);
    EXPECT_EQ(got.summary, "AT&T <b>");
    EXPECT_EQ(got.body, c.body);
  }
  bus_.SetCapabilities("actions body");
}

TEST_F(LinuxNotifierTest, EachAnswerComesBackOnTheLoopThread) {
  for (const std::string userData : {"ip-8.8.8.8", ""}) {
    const guint32 id = Post("检测到 IP", "body", "Ping, Tcping, Trace", userData);
    bus_.Invoke(id, "ACTION_0");
    EXPECT_EQ(reports_.Next(), userData + "|button:Ping");
    bus_.Invoke(id, "ACTION_1");
    EXPECT_EQ(reports_.Next(), userData + "|button:Tcping");
    bus_.Invoke(id, "ACTION_2");
    EXPECT_EQ(reports_.Next(), userData + "|button:Trace");
    bus_.Invoke(id, "default");
    EXPECT_EQ(reports_.Next(), userData + "|button:default");
  }
}

TEST_F(LinuxNotifierTest, AnOlderNotificationAnswersWithItsOwnData) {
  const guint32 older = Post("a", "b", "Ping, Tcping", "ip-1.1.1.1");
  const guint32 newer = Post("c", "d", "X, Y, Z", "ipv6-::1");
  bus_.Invoke(older, "ACTION_1");
  EXPECT_EQ(reports_.Next(), "ip-1.1.1.1|button:Tcping");
  bus_.Invoke(newer, "ACTION_1");
  EXPECT_EQ(reports_.Next(), "ipv6-::1|button:Y");
}

TEST_F(LinuxNotifierTest, ACloseIsNotAnAnswerAndEndsTheNotification) {
  const guint32 closed = Post("a", "b", "Ping", "ip-1.1.1.1");
  bus_.Close(closed);
  // A late answer for the closed notification finds nothing to report.
  bus_.Invoke(closed, "ACTION_0");
  bus_.Close(closed);  // a repeated close is harmless
  // Signals arrive in order, so once the next answer is in, the earlier ones
  // have been handled.
  const guint32 open = Post("c", "d", "Trace", "ip-2.2.2.2");
  bus_.Invoke(open, "ACTION_0");
  EXPECT_EQ(reports_.Next(), "ip-2.2.2.2|button:Trace");
}

TEST_F(LinuxNotifierTest, PostsFromManyThreadsAllArrive) {
  constexpr int kThreads = 4;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] { EXPECT_FALSE(notifier_->Show("t", "b", "Ping", "ip-" + std::to_string(t))); });
  }
  for (auto& p : posters) p.join();
  const auto calls = bus_.WaitForNotifyCalls(base_ + kThreads);
  EXPECT_EQ(calls.size(), base_ + kThreads);
}

}  // namespace
}  // namespace notifier
