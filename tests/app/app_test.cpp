// SPDX-License-Identifier: Apache-2.0
// The spine and the actions: start-up, the menu and its loop, quitting, the
// menu actions, the notification buttons and the start-at-login toggle.
#include <atomic>
#include <future>

#include "app_fixture.h"
#include "common/build_config.h"
#include "icon/icon.h"

namespace apptest {
namespace {

using Kind = tray::FakeTray::Kind;
using Entry = tray::FakeTray::Entry;

const std::string kBase(pelkora::webBaseURL);

const auto* const kOpener = ::testing::AddGlobalTestEnvironment(new OpenerEnvironment);

// One line per menu entry: kind, title, tooltip and state.
std::vector<std::string> Describe(const std::vector<Entry>& menu) {
  std::vector<std::string> lines;
  for (const Entry& e : menu) {
    if (e.kind == Kind::kSeparator) {
      lines.push_back("----");
      continue;
    }
    lines.push_back(std::string(e.kind == Kind::kCheckbox ? "checkbox " : "item ") + e.title + " / " + e.tooltip +
                    (e.enabled ? " / enabled" : " / disabled") +
                    (e.kind == Kind::kCheckbox ? (e.checked ? " / checked" : " / unchecked") : ""));
  }
  return lines;
}

std::vector<std::string> ExpectedMenu(bool autoStart) {
  return {
      "item 等待检测 IP... / 点击复制 IP / disabled",
      "----",
      "item Ping / Ping IP 地址 / enabled",
      "item Tcping / Tcping IP 地址 / enabled",
      "item Trace / Traceroute IP 地址 / enabled",
      "----",
      std::string("checkbox 开机启动 / 设置开机自动启动 / enabled / ") + (autoStart ? "checked" : "unchecked"),
      "----",
      "item 退出 / 退出程序 / enabled",
  };
}

class MenuTable : public AppTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MenuTable, BuiltInOrderWithTheCheckboxFromTheAgentFile) {
  const bool agentThere = GetParam();
  if (agentThere) WriteFile(agentPath_, "anything");
  Launch();

  EXPECT_EQ(Describe(tray_->Menu()), ExpectedMenu(agentThere));
  EXPECT_EQ(tray_->Tooltip(), "IP 信息工具");
  std::span<const std::uint8_t> png = icon::TrayIconPNG();
  EXPECT_EQ(tray_->Icon(), std::vector<std::uint8_t>(png.begin(), png.end()));
  EXPECT_EQ(app_->autoStartEnabled(), agentThere);
  EXPECT_EQ(app_->currentAddress().ip, "");
}

INSTANTIATE_TEST_SUITE_P(AgentFile, MenuTable, ::testing::Bool());

TEST_F(AppTest, ReadySetUpRunsInOrder) {
  Launch();
  const std::vector<std::string> trayOps = {
      "SetIcon",      "SetTooltip:IP 信息工具", "AddItem:等待检测 IP...", "Disable",      "AddSeparator",
      "AddItem:Ping", "AddItem:Tcping",         "AddItem:Trace",          "AddSeparator", "AddCheckboxItem:开机启动",
      "AddSeparator", "AddItem:退出",
  };
  EXPECT_EQ(tray_->Log(), trayOps);
  // The menu is complete before the services are made; the watcher starts last.
  EXPECT_EQ(events_->All(),
            (std::vector<std::string>{"menu has 9 entries", "notifier.New", "notifier.Init", "notifier.SetOnClick",
                                      "clipboard.New", "clipboard.OnTextChange", "clipboard.Start"}));
  EXPECT_EQ(Out(), "");
}

TEST_F(AppTest, LoopServesEveryItem) {
  Launch();
  // Before any detection the address item is disabled and the tools open
  // nothing. The loop runs one action at a time, so the toggle's report
  // comes after the tool actions have all run.
  EXPECT_FALSE(tray_->Click(kAddress));
  for (std::size_t p : {kPing, kTcping, kTrace, kAutoStart}) ASSERT_TRUE(ClickServed(p));
  ASSERT_TRUE(shown_->WaitForCount(1));
  EXPECT_TRUE(opened_->All().empty());
  EXPECT_TRUE(tray_->Menu().at(kAutoStart).checked);

  app_->handleClipboardText("10.1.2.3");
  ASSERT_TRUE(shown_->WaitForCount(2));
  ASSERT_TRUE(ClickServed(kAddress));
  for (std::size_t p : {kPing, kTcping, kTrace, kAutoStart}) ASSERT_TRUE(ClickServed(p));
  ASSERT_TRUE(shown_->WaitForCount(4));

  EXPECT_EQ(events_->Count("copy 10.1.2.3"), 1);
  EXPECT_EQ(shown_->All().at(2), (Shown{"已复制", "IP 地址已复制到剪贴板\n10.1.2.3", "", ""}));
  EXPECT_EQ(opened_->All(), (std::vector<std::string>{kBase + "ping/10.1.2.3", kBase + "tcping/10.1.2.3",
                                                      kBase + "traceroute/10.1.2.3"}));
  EXPECT_FALSE(tray_->Menu().at(kAutoStart).checked);

  // Each page was opened by a real opener process with the URL as its only argument.
  ASSERT_TRUE(OpenerEnvironment::Opener().WaitForCalls(3));
  auto calls = OpenerEnvironment::Opener().Calls();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                       {kBase + "ping/10.1.2.3"}, {kBase + "tcping/10.1.2.3"}, {kBase + "traceroute/10.1.2.3"}}));
  for (const std::string& streams : OpenerEnvironment::Opener().Streams()) {
    EXPECT_EQ(streams, "/dev/null\n/dev/null\n/dev/null\n");
  }

  ASSERT_TRUE(ClickServed(kQuit));
  main_.join();
  EXPECT_TRUE(tray_->ExitCalled());
}

TEST_F(AppTest, ClickWhileAnActionRunsIsLost) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  copy_ = [&](const std::string&) {
    entered.set_value();
    released.wait();
    return pelkora::Error();
  };
  Launch();
  app_->handleClipboardText("192.168.0.1");
  ASSERT_TRUE(ClickServed(kAddress));
  entered.get_future().wait();

  // The loop is busy copying: these clicks find no receiver.
  EXPECT_FALSE(tray_->Click(kPing));
  EXPECT_FALSE(tray_->Click(kQuit));
  release.set_value();

  // Afterwards it waits again, and the lost clicks did nothing.
  ASSERT_TRUE(ClickServed(kTcping));
  ASSERT_TRUE(opened_->WaitFor(kBase + "tcping/192.168.0.1"));
  EXPECT_EQ(opened_->All(), std::vector<std::string>{kBase + "tcping/192.168.0.1"});
  EXPECT_EQ(tray_->QuitCount(), 0);
}

TEST_F(AppTest, QuitStopsTheWatcherTwiceTheSecondTimeWithoutEffect) {
  Launch();
  ASSERT_TRUE(ClickServed(kQuit));
  main_.join();  // the tray ended its run, calling the exit callback

  EXPECT_EQ(tray_->QuitCount(), 1);
  EXPECT_TRUE(tray_->ExitCalled());
  EXPECT_TRUE(ran_);  // a quit is a run to the end
  const std::vector<std::string> events = events_->All();
  // The process may end right after the exit callback: that comes last.
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"clipboard.Stop", "clipboard.Stop (no effect)", "afterExit"}));
  // The loop has ended: nothing receives clicks any more.
  EXPECT_FALSE(tray_->Click(kPing));
}

TEST_F(AppTest, NotifierWhoseInitFailsStillGetsEveryNotification) {
  initError_ = pelkora::Error::Make("no notification server");
  Launch();
  EXPECT_EQ(Out(), "Failed to initialize notifier: no notification server\n");

  app_->handleClipboardText("fd00::1");
  ASSERT_TRUE(shown_->WaitForCount(1));
  EXPECT_EQ(shown_->All().at(0).title, "检测到 IPv6");
  // Its answers still reach the application.
  shown_->Answer("ipv6-fd00::1|button:Ping");
  EXPECT_EQ(opened_->All(), std::vector<std::string>{kBase + "ping_ipv6/fd00::1"});
}

// The click reports of the notification buttons, and where each one leads.
TEST(ToolPageForClick, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ip-8.8.8.8|button:Tcping", kBase + "tcping/8.8.8.8"},
      {"ip-8.8.8.8|button:Ping", kBase + "ping/8.8.8.8"},
      {"ip-8.8.8.8|button:Trace", kBase + "traceroute/8.8.8.8"},
      {"ipv6-2001:db8::1|button:Trace", kBase + "traceroute_ipv6/2001:db8::1"},
      {"ipv6-fe80::1|button:Tcping", kBase + "tcping_ipv6/fe80::1"},
      // An IPv6 address under the IPv4 prefix opens the IPv4 page.
      {"ip-2001:db8::1|button:Ping", kBase + "ping/2001:db8::1"},
      {"ip-8.8.8.8|button:default", std::nullopt},
      {"|button:Ping", std::nullopt},
      {"|button:default", std::nullopt},
      {"", std::nullopt},
      {"ip-8.8.8.8", std::nullopt},
      {"ip-8.8.8.8|button:Ping|button:Ping", std::nullopt},
      {"ip-8.8.8.8|button:ping", std::nullopt},
      {"ip-8.8.8.8|button:PING", std::nullopt},
      {"ip-8.8.8.8|button:Ping ", std::nullopt},
      {"ipv4-8.8.8.8|button:Ping", std::nullopt},
      {"IP-8.8.8.8|button:Ping", std::nullopt},
  };
  for (const auto& [report, want] : cases) EXPECT_EQ(app::ToolPageForClick(report), want) << report;
}

TEST(WithKey, OwnServiceURLsCarryTheKeyAndOthersNone) {
  EXPECT_EQ(app::WithKey(kBase + "ping/8.8.8.8", "k3y_-"), kBase + "ping/8.8.8.8?key=k3y_-");
  EXPECT_EQ(app::WithKey(kBase + "tcping/8.8.8.8?port=22", "k3y"), kBase + "tcping/8.8.8.8?port=22&key=k3y");
  EXPECT_EQ(app::WithKey(kBase + "ping/8.8.8.8", ""), kBase + "ping/8.8.8.8");
}

TEST_F(AppTest, NotificationAnswersWriteTheirLineAndOpenTheirOwnAddress) {
  Launch();
  app_->handleClipboardText("10.9.9.9");  // the record now holds another address
  const std::vector<std::string> reports = {
      "ip-8.8.8.8|button:Tcping",
      "ipv6-2001:db8::1|button:Trace",
      "ip-8.8.8.8|button:default",
      "|button:Ping",
      "",
      "ip-1.1.1.1|button:ping",
      "no separator",
  };
  std::string want;
  for (const std::string& r : reports) {
    shown_->Answer(r);
    want += "通知按钮点击: " + r + "\n";
  }
  EXPECT_EQ(Out(), want);
  EXPECT_EQ(opened_->All(),
            (std::vector<std::string>{kBase + "tcping/8.8.8.8", kBase + "traceroute_ipv6/2001:db8::1"}));
  ASSERT_TRUE(OpenerEnvironment::Opener().WaitForCalls(2));
}

TEST_F(AppTest, CopyArmsOurOwnTextWhichTheWatcherReportIgnoresOnce) {
  Launch();
  app_->handleClipboardText("10.0.0.7");
  ASSERT_TRUE(ClickServed(kAddress));
  ASSERT_TRUE(shown_->WaitForCount(2));
  EXPECT_EQ(app_->lastCopiedText(), "10.0.0.7");

  // The copy comes back from the watcher: ignored, and the mark is gone.
  app_->handleClipboardText("10.0.0.7");
  EXPECT_EQ(app_->lastCopiedText(), "");
  EXPECT_EQ(shown_->All().size(), 2u);
  EXPECT_EQ(app_->currentAddress().detection, 1u);
  // The user's own later copy of it is a detection again.
  app_->handleClipboardText("10.0.0.7");
  EXPECT_EQ(app_->currentAddress().detection, 2u);
}

TEST_F(AppTest, FailedCopyIsReportedAndUnmarked) {
  copy_ = [](const std::string&) { return pelkora::Error::Make("clipboard unavailable"); };
  Launch();
  app_->handleClipboardText("10.0.0.8");
  ASSERT_TRUE(ClickServed(kAddress));
  ASSERT_TRUE(shown_->WaitForCount(2));
  EXPECT_EQ(shown_->All().at(1), (Shown{"错误", "复制失败", "", ""}));
  EXPECT_EQ(app_->lastCopiedText(), "");
}

// The start-at-login toggle: both directions, success and failure.
TEST_F(AppTest, AutoStartToggleTable) {
  struct Step {
    std::string name;
    std::function<void()> arrange;
    bool checkedAfter;
    Shown shown;
  };
  const std::string agent = agentPath_;
  const std::vector<Step> steps = {
      {"enable", [] {}, true, {"成功", "已设置开机启动", "", ""}},
      {"disable after the file vanished behind our back",
       [&] { std::filesystem::remove(agent); },
       false,
       {"成功", "已关闭开机启动", "", ""}},
      {"enable fails: executable gone",
       [&] { std::filesystem::remove(program_); },
       false,
       {"错误", "设置开机启动失败", "", ""}},
      {"enable once it is back", [&] { WriteFile(program_, "", 0755); }, true, {"成功", "已设置开机启动", "", ""}},
      {"disable fails: cannot be removed",
       [&] {
         std::filesystem::remove(agent);
         std::filesystem::create_directories(agent + "/inside");
       },
       true,
       {"错误", "关闭开机启动失败", "", ""}},
      {"disable when already gone",
       [&] { std::filesystem::remove_all(agent); },
       false,
       {"成功", "已关闭开机启动", "", ""}},
  };
  Launch();
  bool enabled = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(s.name);
    s.arrange();
    ASSERT_TRUE(ClickServed(kAutoStart));
    ASSERT_TRUE(shown_->WaitForCount(i + 1));
    EXPECT_EQ(shown_->All().at(i), s.shown);
    EXPECT_EQ(tray_->Menu().at(kAutoStart).checked, s.checkedAfter);
    if (s.shown.title == "成功") enabled = s.checkedAfter;
    EXPECT_EQ(app_->autoStartEnabled(), enabled);
    if (s.shown.title == "成功") {
      EXPECT_EQ(app::AutoStartFileExists(agent), s.checkedAfter);
    }
  }
}

TEST_F(AppTest, AutoStartToggleWithoutNotifierStillChangesFileAndMark) {
  withNotifier_ = false;
  Launch();
  ASSERT_TRUE(ClickServed(kAutoStart));
  // The mark moves first, then the flag.
  ASSERT_TRUE(WaitUntil([&] { return tray_->Menu().at(kAutoStart).checked && app_->autoStartEnabled(); }));
  EXPECT_EQ(ReadFile(agentPath_), app::LaunchAgentPlist(program_));
  ASSERT_TRUE(ClickServed(kAutoStart));
  ASSERT_TRUE(WaitUntil([&] { return !tray_->Menu().at(kAutoStart).checked && !app_->autoStartEnabled(); }));
  EXPECT_FALSE(app::AutoStartFileExists(agentPath_));
  EXPECT_EQ(shown_->All().size(), 0u);
}

// An app run from where a login item would not find it again does not turn
// start at login on, and says what to do, by case: a move in Finder for one
// that runs translocated (wherever it lies), an open from Finder for one
// never approved. Turning it off still works.
TEST_F(AppTest, AutoStartWaitsAndSaysWhatToDoFirst) {
  const struct {
    app::AutoStartBlock block;
    std::string says;
  } cases[] = {
      {app::AutoStartBlock::kTranslocates, "请在访达中将 Pelkora 拖到“应用程序”文件夹（已在其中的，先拖到桌面再拖回）"},
      {app::AutoStartBlock::kNotApproved, "按住 Control 键点按 Pelkora，选择“打开”"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    tray_ = std::make_shared<tray::FakeTray>();
    shown_ = std::make_shared<Notifications>();
    std::atomic<app::AutoStartBlock> block{c.block};
    app::Platform p = MakePlatform();
    p.autoStartBlock = [&block] { return block.load(); };
    Launch(std::move(p));
    ASSERT_TRUE(ClickServed(kAutoStart));
    ASSERT_TRUE(shown_->WaitForCount(1));
    EXPECT_EQ(shown_->All().at(0).title, "错误");
    EXPECT_NE(shown_->All().at(0).body.find(c.says), std::string::npos) << shown_->All().at(0).body;
    EXPECT_EQ(shown_->All().at(0).body.find("请先将 Pelkora 移到"), std::string::npos);
    EXPECT_FALSE(tray_->Menu().at(kAutoStart).checked);
    EXPECT_FALSE(app::AutoStartFileExists(agentPath_));
    EXPECT_FALSE(app_->autoStartEnabled());

    block = app::AutoStartBlock::kNone;
    ASSERT_TRUE(ClickServed(kAutoStart));
    ASSERT_TRUE(shown_->WaitForCount(2));
    EXPECT_EQ(shown_->All().at(1).body, "已设置开机启动");
    block = c.block;  // moved back into a download folder: off still works
    ASSERT_TRUE(ClickServed(kAutoStart));
    ASSERT_TRUE(shown_->WaitForCount(3));
    EXPECT_EQ(shown_->All().at(2).body, "已关闭开机启动");
    Stop();
    app_.reset();
  }
}

// Ticked again while the user has switched Pelkora off under Login Items:
// the file is written, but the item would not start, so the settings open
// there and the notification says so, and the box stays unticked. Once
// allowed, the next tick takes.
TEST_F(AppTest, AutoStartThatTheSystemKeepsOffLeadsToTheLoginItemsSettings) {
  std::atomic<bool> needsApproval{true};
  app::Platform p = MakePlatform();
  p.autoStartNeedsApproval = [&needsApproval] { return needsApproval.load(); };
  p.openLoginItemSettings = [this] { events_->Add("openLoginItemSettings"); };
  Launch(std::move(p));
  ASSERT_TRUE(ClickServed(kAutoStart));
  ASSERT_TRUE(shown_->WaitForCount(1));
  EXPECT_EQ(shown_->All().at(0).title, "开机启动未生效");
  EXPECT_NE(shown_->All().at(0).body.find("系统设置 › 通用 › 登录项"), std::string::npos);
  EXPECT_EQ(events_->Count("openLoginItemSettings"), 1);
  EXPECT_FALSE(tray_->Menu().at(kAutoStart).checked);
  EXPECT_FALSE(app_->autoStartEnabled());
  EXPECT_TRUE(app::AutoStartFileExists(agentPath_));

  needsApproval = false;
  ASSERT_TRUE(ClickServed(kAutoStart));
  ASSERT_TRUE(shown_->WaitForCount(2));
  EXPECT_EQ(shown_->All().at(1).body, "已设置开机启动");
  EXPECT_TRUE(tray_->Menu().at(kAutoStart).checked);
  EXPECT_EQ(events_->Count("openLoginItemSettings"), 1);
}

// The login item is made again for where the app is now before the check
// mark is read, so the mark shows what the next login does; a failure to
// do so is said on stderr.
TEST_F(AppTest, TheLoginItemFollowsTheAppBeforeTheCheckMarkIsRead) {
  app::Platform p = MakePlatform();
  std::FILE* err = std::fopen((dir_ / "stderr").c_str(), "w");
  ASSERT_NE(err, nullptr);
  p.err = err;
  p.followAutoStart = [this] {
    WriteFile(agentPath_, app::LaunchAgentPlist(program_));
    return pelkora::Error::Make("the disk is full");
  };
  Launch(std::move(p));
  EXPECT_TRUE(tray_->Menu().at(kAutoStart).checked);
  EXPECT_TRUE(app_->autoStartEnabled());
  Stop();
  std::fclose(err);
  EXPECT_EQ(ReadFile(dir_ / "stderr"),
            "pelkora: the login item still starts the app where it was before: the disk is full\n");
}

// Clipboard reads refused by the system: nothing is read (no watcher), and
// the menu says so and opens the system's setting.
TEST_F(AppTest, ClipboardReadsRefusedBySystemLeaveTheWatcherOffAndTheMenuSaysSo) {
  app::Platform p = MakePlatform();
  p.clipboardReads = [] { return app::ClipboardReads::kRefused; };
  p.clipboardSettingsURL = "x-apple.systempreferences:com.apple.preference.security?Privacy_Pasteboard";
  p.pasteboardNoticeShown = [this] {
    events_->Add("pasteboardNoticeShown");
    return false;
  };
  Launch(std::move(p));
  const std::vector<std::string> tail = {"AddCheckboxItem:开机启动",
                                         "AddSeparator",
                                         "AddItem:剪贴板读取已被系统拒绝",
                                         "Disable",
                                         "AddItem:打开“从其他 App 粘贴”设置…",
                                         "AddSeparator",
                                         "AddItem:退出"};
  const std::vector<std::string> log = tray_->Log();
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
  EXPECT_EQ(events_->Count("clipboard.New"), 0);
  EXPECT_EQ(events_->Count("pasteboardNoticeShown"), 0);  // no notice: the menu tells

  EXPECT_FALSE(tray_->Click(kAutoStart + 2));  // the disabled line
  ASSERT_TRUE(ClickServed(kAutoStart + 3));
  ASSERT_TRUE(WaitUntil([&] { return opened_->All().size() == 1; }));
  EXPECT_EQ(opened_->All().at(0), "x-apple.systempreferences:com.apple.preference.security?Privacy_Pasteboard");
  ASSERT_TRUE(ClickServed(kAutoStart + 5));  // 退出
  main_.join();
}

// Where the system may ask at a read, nothing is said at launch (the mode
// reads the same for a program that never asked). The first read that really
// came back with nothing brings the notice, once per user: its mark is left
// only once the notice was posted. A copy held back twice shows the menu's
// way to the setting.
TEST_F(AppTest, ClipboardHeldBackIsExplainedOnceItHappens) {
  const std::string settings = "x-apple.systempreferences:com.apple.preference.security?Privacy_Pasteboard";
  const struct {
    app::ClipboardReads reads;
    bool shownBefore;
    bool postFails;
    bool notice;
    int marks;
  } cases[] = {
      {app::ClipboardReads::kMayAsk, false, false, true, 1},
      {app::ClipboardReads::kMayAsk, false, true, true, 0},  // notifications off: asked again next time
      {app::ClipboardReads::kMayAsk, true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.shownBefore) + std::to_string(c.postFails));
    tray_ = std::make_shared<tray::FakeTray>();
    shown_ = std::make_shared<Notifications>();
    events_ = std::make_shared<Events>();
    refusals_ = std::make_shared<Refusals>();
    if (c.postFails) shown_->SetPostError(pelkora::Error::Make("Notifications are not allowed"));
    app::Platform p = MakePlatform();
    p.clipboardReads = [&c] { return c.reads; };
    p.clipboardSettingsURL = settings;
    p.pasteboardNoticeShown = [&c] { return c.shownBefore; };
    p.markPasteboardNoticeShown = [this] { events_->Add("mark"); };
    Launch(std::move(p));
    EXPECT_EQ(events_->Count("clipboard.Start"), 1);
    // The item waits, hidden, just above 退出.
    ASSERT_EQ(tray_->Menu().size(), 10u);
    EXPECT_EQ(Title(8), "允许读取剪贴板…");
    EXPECT_TRUE(tray_->Menu().at(8).hidden);
    EXPECT_FALSE(tray_->Click(8));
    EXPECT_EQ(shown_->All().size(), 0u);

    refusals_->Tell(clipboard::ReadRefusal::kHeldBack);
    refusals_->Tell(clipboard::ReadRefusal::kHeldBack);  // the next copy: said once
    if (c.notice) {
      ASSERT_EQ(shown_->All().size(), 1u);
      EXPECT_EQ(shown_->All().at(0).title, "剪贴板访问");
      EXPECT_NE(shown_->All().at(0).body.find("从其他 App 粘贴"), std::string::npos);
    } else {
      EXPECT_EQ(shown_->All().size(), 0u);
    }
    EXPECT_EQ(events_->Count("mark"), c.marks);
    EXPECT_TRUE(tray_->Menu().at(8).hidden);

    refusals_->Tell(clipboard::ReadRefusal::kGivenUp);
    EXPECT_FALSE(tray_->Menu().at(8).hidden);
    ASSERT_TRUE(ClickServed(8));
    ASSERT_TRUE(WaitUntil([&] { return opened_->All().size() == 1; }));
    EXPECT_EQ(opened_->All().at(0), settings);
    opened_ = std::make_shared<Events>();
    Stop();
    app_.reset();
  }
}

// Notifications refused: the menu says so where the user will see it and
// opens the system's notification settings. Nothing shows before.
TEST_F(AppTest, RefusedNotificationsAreSaidInTheMenu) {
  const std::string settings = "x-apple.systempreferences:com.apple.preference.notifications?id=com.marlowfen.pelkora";
  app::Platform p = MakePlatform();
  p.notificationSettingsURL = settings;
  Launch(std::move(p));
  ASSERT_EQ(tray_->Menu().size(), 10u);
  EXPECT_EQ(Title(8), "通知已关闭…");
  EXPECT_TRUE(tray_->Menu().at(8).hidden);
  EXPECT_FALSE(tray_->Click(8));
  shown_->Refuse();
  EXPECT_FALSE(tray_->Menu().at(8).hidden);
  ASSERT_TRUE(ClickServed(8));
  ASSERT_TRUE(WaitUntil([&] { return opened_->All().size() == 1; }));
  EXPECT_EQ(opened_->All().at(0), settings);
  ASSERT_TRUE(ClickServed(9));  // 退出
  main_.join();
}

}  // namespace
}  // namespace apptest
