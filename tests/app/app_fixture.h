// SPDX-License-Identifier: Apache-2.0
// The application on the in-process tray, with a recording notifier and
// watcher at the platform seams, a real start-at-login file under a
// temporary home, and a real URL opener process: a recording xdg-open early
// on PATH.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/autostart.h"
#include "app/launch.h"
#include "support.h"
#include "tray/fake_tray.h"

namespace apptest {

using namespace std::chrono_literals;

// Menu positions, separators included.
enum Position : std::size_t {
  kAddress = 0,
  kPing = 2,
  kTcping = 3,
  kTrace = 4,
  kAutoStart = 6,
  kQuit = 8,
};

// What happened at the seams, in order: "notifier.Init", "clipboard.Start", ...
class Events {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(event));
    cv_.notify_all();
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  int Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }
  bool WaitFor(const std::string& event, int times = 1) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return std::count(events_.begin(), events_.end(), event) >= times; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

struct Shown {
  std::string title, body, buttons, userData;
  bool operator==(const Shown&) const = default;
};

inline void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{" << s.title << " | " << s.body << " | " << s.buttons << " | " << s.userData << "}";
}

// The notifications shown, and the click handler the application set.
class Notifications {
 public:
  void Add(Shown s) {
    std::lock_guard<std::mutex> lock(mu_);
    shown_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::vector<Shown> All() {
    std::lock_guard<std::mutex> lock(mu_);
    return shown_;
  }
  bool WaitForCount(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return shown_.size() >= n; });
  }
  void SetHandler(pelkora::TextHandler h) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(h);
  }
  // An answer of the user, reported on this thread as the framework would.
  void Answer(const std::string& report) {
    pelkora::TextHandler h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      h = handler_;
    }
    if (h) h(report);
  }
  // What the system answers to a post that wants to know (ShowThen).
  void SetPostError(pelkora::Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    postError_ = std::move(err);
  }
  pelkora::Error PostError() {
    std::lock_guard<std::mutex> lock(mu_);
    return postError_;
  }
  void SetRefusedHandler(std::function<void()> h) {
    std::lock_guard<std::mutex> lock(mu_);
    refused_ = std::move(h);
  }
  // The user refused the program notifications.
  void Refuse() {
    std::function<void()> h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      h = refused_;
    }
    if (h) h();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Shown> shown_;
  pelkora::TextHandler handler_;
  pelkora::Error postError_;
  std::function<void()> refused_;
};

class RecordingNotifier : public notifier::Notifier {
 public:
  RecordingNotifier(std::shared_ptr<Notifications> shown, std::shared_ptr<Events> events, pelkora::Error initError)
      : shown_(std::move(shown)), events_(std::move(events)), initError_(std::move(initError)) {}

  pelkora::Error Init() override {
    events_->Add("notifier.Init");
    return initError_;
  }
  void SetOnClick(pelkora::TextHandler handler) override {
    events_->Add("notifier.SetOnClick");
    shown_->SetHandler(std::move(handler));
  }
  pelkora::Error Show(std::string_view title, std::string_view body, std::string_view buttons,
                      std::string_view userData) override {
    shown_->Add({std::string(title), std::string(body), std::string(buttons), std::string(userData)});
    return pelkora::Error();
  }
  void ShowThen(std::string_view title, std::string_view body, std::string_view buttons, std::string_view userData,
                std::function<void(pelkora::Error)> posted) override {
    shown_->Add({std::string(title), std::string(body), std::string(buttons), std::string(userData)});
    if (posted) posted(shown_->PostError());
  }
  void OnRefused(std::function<void()> refused) override { shown_->SetRefusedHandler(std::move(refused)); }

 private:
  std::shared_ptr<Notifications> shown_;
  std::shared_ptr<Events> events_;
  pelkora::Error initError_;
};

// A watcher that records its calls; the test hands texts to its handler as
// the monitor thread would.
// The watcher's word on held-back reads, told by the test.
class Refusals {
 public:
  void SetHandler(std::function<void(clipboard::ReadRefusal)> h) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(h);
  }
  void Tell(clipboard::ReadRefusal r) {
    std::function<void(clipboard::ReadRefusal)> h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      h = handler_;
    }
    if (h) h(r);
  }

 private:
  std::mutex mu_;
  std::function<void(clipboard::ReadRefusal)> handler_;  // guarded by mu_
};

class RecordingWatcher : public clipboard::Clipboard {
 public:
  RecordingWatcher(std::shared_ptr<Events> events, std::shared_ptr<Refusals> refusals)
      : events_(std::move(events)), refusals_(std::move(refusals)) {}
  // The handler holds the application's state: it goes with the watcher.
  ~RecordingWatcher() override { refusals_->SetHandler(nullptr); }
  void OnReadRefused(std::function<void(clipboard::ReadRefusal)> handler) override {
    refusals_->SetHandler(std::move(handler));
  }

  pelkora::Result<std::string> GetText() override { return std::string(); }
  void OnTextChange(pelkora::TextHandler handler) override {
    events_->Add("clipboard.OnTextChange");
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(handler);
  }
  void SetInterval(std::chrono::nanoseconds) override {}
  pelkora::Error SetText(const std::string&) override { return pelkora::Error::Make("unused"); }
  pelkora::Error Start() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) return pelkora::Error::Make("clipboard monitor already running");
    running_ = true;
    events_->Add("clipboard.Start");
    return pelkora::Error();
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(mu_);
    events_->Add(running_ ? "clipboard.Stop" : "clipboard.Stop (no effect)");
    running_ = false;
  }

 private:
  std::shared_ptr<Events> events_;
  std::shared_ptr<Refusals> refusals_;
  std::mutex mu_;
  pelkora::TextHandler handler_;  // guarded by mu_
  bool running_ = false;          // guarded by mu_
};

// Puts the recording xdg-open first on PATH, once, before any test thread.
class OpenerEnvironment : public ::testing::Environment {
 public:
  static RecordedTool& Opener() {
    static RecordedTool tool("xdg-open");
    return tool;
  }
  void SetUp() override { PrependToPath({Opener().bin()}); }
};

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    program_ = dir_ / "Applications/Pelkora/pelkora";
    WriteFile(program_, "", 0755);
    agentPath_ = app::LaunchAgentPath(dir_ / "home");
    outPath_ = dir_ / "stdout";
    out_ = std::fopen(outPath_.c_str(), "w");
    OpenerEnvironment::Opener().Clear();
  }
  ~AppTest() override {
    Stop();
    app_.reset();
    if (out_) std::fclose(out_);
  }

  // The platform as the tests use it; tests change members before Launch.
  app::Platform MakePlatform() {
    app::Platform p;
    p.openURL = [this](const std::string& url) {
      opened_->Add(url);
      (void)launcher_.Start({"xdg-open", url});
    };
    p.copyToClipboard = [this](const std::string& text) { return copy_(text); };
    p.checkAutoStart = [this] { return app::AutoStartFileExists(agentPath_); };
    p.setAutoStart = [this](bool enable) {
      app::AutoStartFile file;
      file.path = agentPath_;
      file.executablePath = [this]() -> pelkora::Result<std::string> { return program_; };
      file.render = [](std::string_view program) -> pelkora::Result<std::string> {
        return app::LaunchAgentPlist(program);
      };
      return app::SetAutoStart(file, enable);
    };
    p.newNotifier = [this]() -> std::unique_ptr<notifier::Notifier> {
      events_->Add("menu has " + std::to_string(tray_->Menu().size()) + " entries");
      events_->Add("notifier.New");
      if (!withNotifier_) return nullptr;
      return std::make_unique<RecordingNotifier>(shown_, events_, initError_);
    };
    p.newClipboard = [this]() -> std::unique_ptr<clipboard::Clipboard> {
      events_->Add("clipboard.New");
      return std::make_unique<RecordingWatcher>(events_, refusals_);
    };
    p.lookup = [](std::string_view) -> pelkora::Result<ipquery::IPInfo> {
      return pelkora::Error::Make("no lookups in this test");
    };
    p.out = out_;
    return p;
  }

  // Runs the application on a main thread of the test's own and waits until
  // the ready set-up has returned.
  void Launch(app::Platform platform) {
    app_ = std::make_unique<app::App>(tray_, std::move(platform));
    main_ = std::thread(
        [this] { ran_ = app_->Run([this] { app_->onReadyCommon(); }, [this] { events_->Add("afterExit"); }); });
    ASSERT_TRUE(tray_->WaitReady(10s));
  }
  void Launch() { Launch(MakePlatform()); }

  // Ends the tray's run (as the system would) and waits for it.
  void Stop() {
    if (!main_.joinable()) return;
    tray_->Quit();
    main_.join();
  }

  // Clicks until a click reaches the menu loop: the loop takes clicks only
  // while it waits, and a click that finds it busy is lost.
  bool ClickServed(std::size_t position) {
    return WaitUntil([&] { return tray_->Click(position); });
  }

  std::string Out() { return ReadFile(outPath_); }
  std::string Title(std::size_t position) { return tray_->Menu().at(position).title; }

  TempDir dir_;
  std::string program_;
  std::string agentPath_;
  std::string outPath_;
  std::FILE* out_ = nullptr;

  std::shared_ptr<tray::FakeTray> tray_ = std::make_shared<tray::FakeTray>();
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::shared_ptr<Events> opened_ = std::make_shared<Events>();  // URLs handed to the opener
  std::shared_ptr<Notifications> shown_ = std::make_shared<Notifications>();
  std::shared_ptr<Refusals> refusals_ = std::make_shared<Refusals>();
  bool withNotifier_ = true;
  pelkora::Error initError_;
  std::function<pelkora::Error(const std::string&)> copy_ = [this](const std::string& text) {
    events_->Add("copy " + text);
    return pelkora::Error();
  };
  app::Launcher launcher_;

  std::unique_ptr<app::App> app_;
  std::thread main_;
  bool ran_ = false;  // what Run returned; read after main_ has ended
};

}  // namespace apptest
