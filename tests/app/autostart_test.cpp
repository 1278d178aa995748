// SPDX-License-Identifier: Apache-2.0
#include "app/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace app {
namespace {

using apptest::ModeOf;
using apptest::ReadFile;
using apptest::TempDir;
using apptest::WaitUntil;

// Exercises start at login from pure helpers up to real files. Path, plist and desktop entry text
// is compared with tables or handed to outside programs such as xmllint and gio, while quarantine
// flags and system status are turned into decisions from plain values. The file tests share a
// fixture whose callbacks report an executable path, render the plist and record each unload with
// whether the file was there. A test changes the reported path or the files, calls SetAutoStart or
// FollowMovedProgram, then reads the file and the record to see what was done and in which order.
TEST(CleanPath, Table) {
  // A ".." cancels the part before it, and what is left over depends on where the path starts. In
  // "a/../../b" the first ".." removes "a" and the second has nothing to remove, so it stays and
  // gives "../b". At the root there is no parent, so "/../a" becomes "/a". A path that cancels out
  // entirely is ".", not empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {"/", "/"},
      {"//Users//ann///Library/", "/Users/ann/Library"},
      {"a/./b/../c", "a/c"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"a/..", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(LaunchAgentPath, JoinsHomeAndCleans) {
  const std::string tail = "Library/LaunchAgents/com.marlowfen.pelkora.plist";
  // The home "/" shows that joining must not leave a double slash: the result is "/Library/...",
  // not "//Library/...".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Users/ann", "/Users/ann/" + tail},
      {"/Users/ann/", "/Users/ann/" + tail},
      {"//Users//ann/./", "/Users/ann/" + tail},
      {"/", "/" + tail},
      {"", tail},  // no home: relative, resolved against the working folder
  };
  for (const auto& [home, want] : cases) EXPECT_EQ(LaunchAgentPath(home), want) << home;
}

TEST(AutostartEntryPath, FollowsTheXdgRules) {
  const std::string tail = "autostart/com.marlowfen.pelkora.desktop";
  struct Case {
    std::string xdgConfigHome, home, want;
  };
  // An absolute xdgConfigHome wins over home. An empty or relative one falls back to ".config"
  // below home, and with home empty too the result is a relative path, as with LaunchAgentPath.
  const std::vector<Case> cases = {
      {"/cfg", "/home/ann", "/cfg/" + tail},
      {"/cfg/", "/home/ann", "/cfg/" + tail},
      {"", "/home/ann", "/home/ann/.config/" + tail},
      {"relative/cfg", "/home/ann", "/home/ann/.config/" + tail},  // ignored: not absolute
      {"", "", ".config/" + tail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AutostartEntryPath(c.xdgConfigHome, c.home), c.want) << c.xdgConfigHome << " " << c.home;
  }
}

TEST(QuarantineFlags, Table) {
  // Only the text before the first semicolon is read, as hexadecimal in either case. Nine digits
  // are refused rather than cut to 32 bits, and a leading space or minus sign is refused as well,
  // though strtoul would take both. Having no flags is nullopt, which stays distinct from a flag
  // value of zero.
  const std::vector<std::pair<std::string, std::optional<unsigned>>> cases = {
      {"0083;5f1c2b3a;Safari;3E2C6D1A-0B7E-4C55-9D1F-6A0E5B7C8D9E", 0x83},
      {"00c1;5f1c2b3a;Safari;", 0xc1},
      {"00C1;0;;", 0xc1},
      {"0081", 0x81},  // the first field alone
      {"ffffffff;x", 0xffffffff},
      {"", std::nullopt},
      {";5f1c2b3a;Safari;", std::nullopt},
      {"123456789;x", std::nullopt},  // longer than 32 bits
      {"00g1;x", std::nullopt},
      {" 0081;x", std::nullopt},
      {"-081;x", std::nullopt},
  };
  for (const auto& [attribute, want] : cases) EXPECT_EQ(app::QuarantineFlags(attribute), want) << attribute;
}

// A copy from the zip keeps its quarantine attribute after the user has
// approved it at the first open, and the two tests stay apart: the approved
// flag, and the translocate flag unless a move in Finder set
// do-not-translocate. A copy unzipped in /Applications, or copied there with
// cp, runs translocated though it is there.
TEST(LoginItem, BlockedWhileItTranslocatesOrIsNotApproved) {
  using B = app::AutoStartBlock;
  const std::string apps = "/Applications/Pelkora.app";
  const std::string moved = "/private/var/folders/xy/T/AppTranslocation/1A2B/d/Pelkora.app";
  const struct {
    std::string bundle;
    std::optional<std::string> quarantine;
    B want;
  } cases[] = {
      {apps, std::nullopt, B::kNone},                     // built here
      {apps, "01c3;5f1c2b3a;Safari;", B::kNone},          // opened, then moved in Finder
      {apps, "0040;0;;", B::kNone},                       // approved, never to translocate
      {apps, "00c1;5f1c2b3a;Safari;", B::kTranslocates},  // unzipped in place, opened
      {apps, "0083;5f1c2b3a;Safari;", B::kTranslocates},  // never opened
      {apps, "0181;5f1c2b3a;Safari;", B::kNotApproved},   // moved in Finder, never opened
      {apps, "0001;0;curl;", B::kNotApproved},
      {apps, "", B::kNotApproved},  // unreadable
      {apps, "zz;0;;", B::kNotApproved},
      {moved, std::nullopt, B::kTranslocates},
      {moved, "01c3;0;;", B::kTranslocates},  // runs translocated now, whatever the flags say
      {"/Users/me/Downloads/Pelkora.app", std::nullopt, B::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle + " " + c.quarantine.value_or("(none)"));
    // Absent and empty must stay apart: nullopt means there is no attribute and nothing blocks,
    // while an empty string is an attribute that could not be read and gives kNotApproved. The
    // view points into the case's own string, which outlives the call.
    const std::optional<std::string_view> q =
        c.quarantine ? std::optional<std::string_view>(*c.quarantine) : std::nullopt;
    EXPECT_EQ(app::AutoStartBlockFor(c.bundle, q), c.want);
  }
}

// Right after the agent is written the system may not know it yet: it is
// asked again while it says NotFound, within the patience.
TEST(LoginItem, TheStatusOfANewAgentIsAskedUntilTheSystemKnowsIt) {
  using S = app::LoginItemStatus;
  using std::chrono::milliseconds;
  const struct {
    std::vector<S> answers;  // the last one repeats
    S want;
    int asked;
  } cases[] = {
      {{S::kRequiresApproval}, S::kRequiresApproval, 1},
      {{S::kNotFound, S::kNotFound, S::kRequiresApproval}, S::kRequiresApproval, 3},
      {{S::kNotFound, S::kEnabled}, S::kEnabled, 2},
      {{S::kNotFound}, S::kNotFound, 6},  // never learnt: the patience ends it
      {{S::kUnknown}, S::kUnknown, 1},    // before macOS 13
  };
  for (const auto& c : cases) {
    int asked = 0;
    const S got = app::SettledLoginItemStatus(
        [&] { return c.answers[std::min<std::size_t>(static_cast<std::size_t>(asked++), c.answers.size() - 1)]; },
        milliseconds(50), milliseconds(10));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(LoginItem, OnWhenTheFileIsThereAndStartsThisAppUnlessTheSystemWasToldOtherwise) {
  using S = app::LoginItemStatus;
  for (S s : {S::kUnknown, S::kNotRegistered, S::kEnabled, S::kRequiresApproval, S::kNotFound}) {
    EXPECT_FALSE(app::LoginItemOn(false, true, s));
    EXPECT_FALSE(app::LoginItemOn(true, false, s));  // made before the app was moved
    // Only kRequiresApproval overrules a file that starts this app. Even kNotFound and
    // kNotRegistered leave the item on, so the file is the main evidence and the system's answer
    // can only veto it.
    EXPECT_EQ(app::LoginItemOn(true, true, s), s != S::kRequiresApproval);
  }
}

TEST(LaunchAgentPlist, IsTheTemplateByteForByte) {
  const std::string program = "/Applications/Pelkora.app/Contents/MacOS/pelkora";
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>com.marlowfen.pelkora</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n"
      "\t\t<string>/Applications/Pelkora.app/Contents/MacOS/pelkora</string>\n"
      "\t</array>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "\t<key>KeepAlive</key>\n"
      "\t<false/>\n"
      "\t<key>ProcessType</key>\n"
      "\t<string>Interactive</string>\n"
      "</dict>\n"
      "</plist>";
  const std::string plist = LaunchAgentPlist(program);
  EXPECT_EQ(plist, want);
  // The template without its path is 430 bytes. The sum holds because this path has no character
  // that needs escaping; an "&" would grow to the five bytes of "&amp;".
  EXPECT_EQ(plist.size(), 430 + program.size());
  EXPECT_EQ(std::count(plist.begin(), plist.end(), '\n'), 17);  // 18 lines, no final line feed
}

// Paths that XML, desktop entries, or a shell would take apart.
const std::vector<std::string> kAwkwardDirs = {
    "plain",       "with space", "a&b",       "x<y>z", "quote\"apostrophe'", "dollar$HOME`tick`",
    "back\\slash", "percent%u",  "中文 目录",
};

TEST(LaunchAgentPlist, EscapesThePathAndStaysWellFormed) {
  TempDir dir;
  // The line feeds and tabs in the searched text pin the escaped path to a line of its own, with
  // nothing added around it.
  EXPECT_NE(LaunchAgentPlist("/a&b<c>d").find("\n\t\t<string>/a&amp;b&lt;c&gt;d</string>\n"), std::string::npos);
  for (const std::string& name : kAwkwardDirs) {
    SCOPED_TRACE(name);
    const std::string program = "/Applications/" + name + "/pelkora";
    apptest::WriteFile(dir / "agent.plist", LaunchAgentPlist(program));
    // With --noout the tree is not printed, so the output holds just the parser's complaints, and
    // --nonet keeps xmllint from fetching anything over the network, such as the DTD named in the
    // DOCTYPE.
    apptest::Ran check = apptest::RunProgram({"xmllint", "--nonet", "--noout", dir / "agent.plist"});
    EXPECT_EQ(check.status, 0) << check.out;
    // The parser reads back the very path.
    apptest::Ran read =
        apptest::RunProgram({"xmllint", "--nonet", "--xpath", "string(/plist/dict/array/string)", dir / "agent.plist"});
    EXPECT_EQ(read.out, program + "\n");
  }
}

// The agent's program is read back exactly as LaunchAgentPlist wrote it;
// anything else names no program.
TEST(LaunchAgentProgram, ReadsBackWhatWasWritten) {
  // The same awkward names as in the escaping test, so writer and reader are held to each other:
  // an escape added to one without the other fails here.
  for (const std::string& name : kAwkwardDirs) {
    const std::string program = "/Applications/" + name + "/Pelkora.app/Contents/MacOS/pelkora";
    EXPECT_EQ(app::LaunchAgentProgram(LaunchAgentPlist(program)), program) << name;
  }
  EXPECT_EQ(app::LaunchAgentProgram(LaunchAgentPlist("/a&b<c>d")), "/a&b<c>d");
  // The program must be a non-empty string standing first in the ProgramArguments array. A bare
  // string, an integer before it, or the Program key does not count. The entity "&nbsp;" is not
  // among the five that XML predefines, so the path is refused instead of being read with the
  // entity left in it.
  const std::vector<std::string> unreadable = {
      "",
      "x",
      "<plist><dict><key>ProgramArguments</key><array></array></dict></plist>",
      "<plist><dict><key>ProgramArguments</key><array><string></string></array></dict></plist>",
      "<plist><dict><key>ProgramArguments</key><string>/bin/pelkora</string></dict></plist>",
      "<plist><dict><key>ProgramArguments</key><array><integer>1</integer><string>/p</string></array></dict>",
      "<plist><dict><key>ProgramArguments</key><array><string>/a&nbsp;b</string></array></dict></plist>",
      "<plist><dict><key>ProgramArguments</key><array><string>/cut short",
      "<plist><dict><key>Program</key><string>/bin/pelkora</string></dict></plist>",
  };
  for (const std::string& text : unreadable) EXPECT_EQ(app::LaunchAgentProgram(text), std::nullopt) << text;
}

TEST(AutostartEntry, ValidatesAndStartsExactlyTheProgram) {
  TempDir dir;
  for (const std::string& name : kAwkwardDirs) {
    SCOPED_TRACE(name);
    // A program at the awkward path that records that it ran.
    const std::string program = dir / (name + "/pelkora");
    const std::string ranFile = dir / "ran";
    // Each round starts without a record, so what is read back later, or printed on failure, comes
    // from this launch and not from the name before it.
    unlink(ranFile.c_str());
    // The script writes its own path, $0, so comparing the record with the program catches a path
    // that was split, expanded or unescaped wrongly on the way. It needs mode 0755 to be started
    // at all.
    apptest::WriteFile(program, "#!/bin/sh\necho \"$0\" > '" + ranFile + "'\n", 0755);

    pelkora::Result<std::string> entry = AutostartEntry(program);
    ASSERT_TRUE(entry.ok()) << entry.error().message();
    const std::string file = dir / "com.marlowfen.pelkora.desktop";
    apptest::WriteFile(file, entry.value());
    apptest::Ran check = apptest::RunProgram({"desktop-file-validate", file});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "");

    // The desktop's own launcher runs it as it would at login.
    apptest::Ran launch = apptest::RunProgram({"gio", "launch", file});
    EXPECT_EQ(launch.status, 0) << launch.out;
    // The launcher may return before the script has written its line, so the record is polled for
    // instead of being read once.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(ranFile) == program + "\n"; }))
        << entry.value() << "ran: " << ReadFile(ranFile);
  }
}

TEST(AutostartEntry, ExecLines) {
  auto exec = [](const std::string& program) {
    std::string entry = AutostartEntry(program).value();
    // The leading line feed ties the match to the start of a line, so a key such as TryExec cannot
    // match. The 6 is the length of "\nExec=", which puts the position on the first character of
    // the value.
    std::size_t at = entry.find("\nExec=") + 6;
    return entry.substr(at, entry.find('\n', at) - at);
  };
  EXPECT_EQ(exec("/usr/bin/pelkora"), "\"/usr/bin/pelkora\"");
  // Two layers of escaping meet here. Quoting in Exec puts a backslash before a dollar sign,
  // backtick, double quote or backslash, and the entry's string format then doubles every
  // backslash. So "$" becomes "\$" and then "\\$", while a single backslash becomes two and then
  // four.
  EXPECT_EQ(exec("/a b/$x`y`\"z\"\\w/p"), R"("/a b/\\$x\\`y\\`\\"z\\"\\\\w/p")");
  // A single percent sign starts a field code in Exec, so it is doubled, and such a path is
  // started through /usr/bin/env instead of directly.
  EXPECT_EQ(exec("/opt/100%/p"), "/usr/bin/env \"/opt/100%%/p\"");
  // env would take this path for a variable assignment.
  EXPECT_FALSE(AutostartEntry("/opt/a=b%/p").ok());
}

TEST(ResolveProgramPath, ResolvesLinksAndRelativePaths) {
  TempDir dir;
  apptest::WriteFile(dir / "real/pelkora", "", 0755);
  ASSERT_EQ(symlink((dir / "real/pelkora").c_str(), (dir / "link").c_str()), 0);
  // The link text is relative, so it is resolved against the folder that holds the link and not
  // the working folder.
  ASSERT_EQ(symlink("real", (dir / "dirlink").c_str()), 0);
  char resolvedDir[PATH_MAX];
  // The temporary folder may itself lie behind a link, so its real path is needed before it can be
  // compared with a resolved program path.
  ASSERT_NE(realpath(dir.path().c_str(), resolvedDir), nullptr);
  const std::string want = std::string(resolvedDir) + "/real/pelkora";

  EXPECT_EQ(ResolveProgramPath(dir / "link").value(), want);
  EXPECT_EQ(ResolveProgramPath(dir / "dirlink/./pelkora").value(), want);
  EXPECT_FALSE(ResolveProgramPath("").ok());
  EXPECT_FALSE(ResolveProgramPath(dir / "gone").ok());
  ASSERT_EQ(unlink((dir / "real/pelkora").c_str()), 0);
  EXPECT_FALSE(ResolveProgramPath(dir / "link").ok());  // the target was removed
}

// The file side of start at login, with a recorded unload step.
class SetAutoStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::WriteFile(dir_ / "bin/pelkora", "", 0755);
    ASSERT_EQ(symlink((dir_ / "bin/pelkora").c_str(), (dir_ / "pelkora-link").c_str()), 0);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath((dir_ / "bin/pelkora").c_str(), resolved), nullptr);
    // The plist is expected to name this resolved path, while the callback reports the link. The
    // two differ on purpose, so an agent written for the unresolved link would fail the
    // comparisons.
    program_ = resolved;
    file_.path = dir_ / "home/Library/LaunchAgents/com.marlowfen.pelkora.plist";
    // Reads reported_ at the time of the call, so a test can change the answer after SetUp without
    // building file_ again.
    file_.executablePath = [this]() -> pelkora::Result<std::string> { return reported_; };
    file_.render = [](std::string_view program) -> pelkora::Result<std::string> { return LaunchAgentPlist(program); };
    file_.unload = [this](const std::string& path) {
      // Looks at the file during the unload itself, which turns the record into proof of order. On
      // a first enable "(present)" means the file was already written, and on disable that it was
      // not yet removed. An empty file would count as absent.
      unloads_.push_back(path + (apptest::ReadFile(path).empty() ? " (absent)" : " (present)"));
    };
    reported_ = dir_ / "pelkora-link";
  }

  TempDir dir_;
  std::string program_;
  pelkora::Result<std::string> reported_ = std::string();
  AutoStartFile file_;
  std::vector<std::string> unloads_;
};

// A login item made before the app was moved is written again for where
// the app is now; one that starts this app, no login item, or an app that
// runs translocated leave everything as it is.
TEST_F(SetAutoStartTest, TheLoginItemFollowsTheMovedApp) {
  const std::string before = "/Applications/Old Name.app/Contents/MacOS/pelkora";
  // The result has two levels: it converts to false on an error, and its value tells whether the
  // file was written again. An unchanged file is therefore a success holding false.
  auto follow = [this](bool translocated) { return FollowMovedProgram(file_, translocated, app::LaunchAgentProgram); };
  auto starts = [this] { return app::StartedProgram(file_.path, app::LaunchAgentProgram); };

  pelkora::Result<bool> none = follow(false);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none.value());
  EXPECT_FALSE(AutoStartFileExists(file_.path));

  apptest::WriteFile(file_.path, LaunchAgentPlist(before));
  EXPECT_FALSE(app::StartsThisProgram(starts(), program_));
  pelkora::Result<bool> translocated = follow(true);
  ASSERT_TRUE(translocated);
  EXPECT_FALSE(translocated.value());
  EXPECT_EQ(starts(), before);

  pelkora::Result<bool> moved = follow(false);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_TRUE(moved.value());
  EXPECT_EQ(apptest::ReadFile(file_.path), LaunchAgentPlist(program_));
  EXPECT_TRUE(app::StartsThisProgram(starts(), program_));
  // Three calls have been made by now but only the one that wrote the file unloaded the agent. The
  // calls that found no file or ran translocated left no trace.
  EXPECT_EQ(unloads_, std::vector<std::string>{file_.path + " (present)"});

  pelkora::Result<bool> again = follow(false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again.value());

  // A file that is not our agent (hand-edited, cut short) starts nothing we
  // know: it is written again too.
  apptest::WriteFile(file_.path, "<plist>");
  pelkora::Result<bool> unreadable = follow(false);
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable.value());
  EXPECT_TRUE(app::StartsThisProgram(starts(), program_));

  // Where the program cannot be found, nothing is written.
  apptest::WriteFile(file_.path, LaunchAgentPlist(before));
  // Makes the path lookup fail while an old agent is in place. The old file must survive, as a
  // failed follow may not leave the user without the login item.
  reported_ = dir_ / "gone";
  EXPECT_FALSE(follow(false));
  EXPECT_EQ(starts(), before);
}

TEST_F(SetAutoStartTest, EnableWritesTheAgentForTheLinkTargetThenUnloads) {
  // The expected modes 0644 and 0755 hold only under a known umask. It belongs to the whole
  // process, so the old one is put back after the call.
  const mode_t oldMask = umask(022);
  // SetAutoStart returns an error object that converts to true on failure, so a false result means
  // success here and in the tests below.
  ASSERT_FALSE(SetAutoStart(file_, true));
  umask(oldMask);

  EXPECT_TRUE(AutoStartFileExists(file_.path));
  EXPECT_EQ(ReadFile(file_.path), LaunchAgentPlist(program_));
  EXPECT_EQ(ModeOf(file_.path), 0644u);
  EXPECT_EQ(ModeOf(dir_ / "home/Library/LaunchAgents"), 0755u);
  EXPECT_EQ(ModeOf(dir_ / "home/Library"), 0755u);
  // Unloaded after writing, never loaded.
  EXPECT_EQ(unloads_, std::vector<std::string>{file_.path + " (present)"});
}

TEST_F(SetAutoStartTest, EnableRewritesAnExistingFileWholeKeepingItsPermissions) {
  // The old content is longer than the new plist, so a write that did not cut the file would leave
  // a tail of "#" behind. Mode 0600 differs from the 0644 of a new file, which shows that the
  // permissions were kept.
  apptest::WriteFile(file_.path, std::string(5000, '#'), 0600);
  ASSERT_FALSE(SetAutoStart(file_, true));
  EXPECT_EQ(ReadFile(file_.path), LaunchAgentPlist(program_));
  EXPECT_EQ(ModeOf(file_.path), 0600u);
}

TEST_F(SetAutoStartTest, EnableFailuresWriteNothing) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const std::string home = dir_ / "home";
  const std::vector<Case> cases = {
      {"no executable path", [&] { reported_ = pelkora::Error::Make("unknown"); }},
      {"empty executable path", [&] { reported_ = std::string(); }},
      {"executable gone", [&] { reported_ = dir_ / "moved-away"; }},
      {"folder blocked by a file", [&] { apptest::WriteFile(home + "/Library", "not a folder"); }},
      {"agent path is a folder", [&] { std::filesystem::create_directories(file_.path + "/inside"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder and the reported path are reset before arrange runs, because each case breaks one
    // of them and would otherwise carry its fault into the next.
    std::filesystem::remove_all(home);
    reported_ = dir_ / "pelkora-link";
    unloads_.clear();
    c.arrange();
    EXPECT_TRUE(SetAutoStart(file_, true));
    EXPECT_NE(ReadFile(file_.path), LaunchAgentPlist(program_));
    // The unload step comes after a successful write, so a failure before that point must not
    // reach it.
    EXPECT_TRUE(unloads_.empty());
  }
}

TEST_F(SetAutoStartTest, DisableUnloadsThenRemoves) {
  ASSERT_FALSE(SetAutoStart(file_, true));
  // Drops the unload that enabling recorded, so the check below sees the one from disabling alone.
  unloads_.clear();
  ASSERT_FALSE(SetAutoStart(file_, false));
  EXPECT_FALSE(AutoStartFileExists(file_.path));
  EXPECT_EQ(unloads_, std::vector<std::string>{file_.path + " (present)"});

  // Already gone: what was asked for holds.
  EXPECT_FALSE(SetAutoStart(file_, false));
}

TEST_F(SetAutoStartTest, DisableFailsWhenTheEntryCannotBeRemoved) {
  // Anything at the path counts as present; a folder with content stays.
  std::filesystem::create_directories(file_.path + "/inside");
  EXPECT_TRUE(SetAutoStart(file_, false));
  EXPECT_TRUE(AutoStartFileExists(file_.path));
}

TEST_F(SetAutoStartTest, RelativePathLandsUnderTheWorkingFolder) {
  char old[PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  file_.path = LaunchAgentPath("");
  // The outcome is kept in variables and checked only after the working folder is restored. A
  // failed check before that would leave the later tests running inside the temporary folder.
  pelkora::Error err = SetAutoStart(file_, true);
  const bool there = AutoStartFileExists(file_.path);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_FALSE(err);
  EXPECT_TRUE(there);
  EXPECT_TRUE(AutoStartFileExists(dir_ / "Library/LaunchAgents/com.marlowfen.pelkora.plist"));
}

TEST(AutoStartFileExists, AnyEntryFollowingLinks) {
  TempDir dir;
  apptest::WriteFile(dir / "file", "");
  std::filesystem::create_directories(dir / "folder");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "good-link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling-link").c_str()), 0);
  EXPECT_TRUE(AutoStartFileExists(dir / "file"));
  EXPECT_TRUE(AutoStartFileExists(dir / "folder"));
  EXPECT_TRUE(AutoStartFileExists(dir / "good-link"));
  // The link itself exists but its target does not, so the answer is about what the path leads to
  // and not about the directory entry.
  EXPECT_FALSE(AutoStartFileExists(dir / "dangling-link"));
  EXPECT_FALSE(AutoStartFileExists(dir / "missing"));
}

}  // namespace
}  // namespace app
