// SPDX-License-Identifier: Apache-2.0
// The watcher over the real Windows clipboard (under Wine), fed by another
// program (clipboard_owner_windows), the password managers' markers included.
#include "clipboard/clipboard_windows.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/clipboard/fakes.h"

namespace clipboard {
namespace {

using ::testing::ElementsAre;
using testing::Recorder;

std::wstring Widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// Runs the owner program to its end; its exit status.
DWORD RunOwner(const std::vector<std::string>& args) {
  std::wstring line = L"\"" CLIPBOARD_OWNER_PATH L"\"";
  for (const std::string& arg : args) line += L" \"" + Widen(arg) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 1000;
  }
  WaitForSingleObject(process.hProcess, 20000);
  DWORD status = 1001;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

class ClipboardWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunOwner({"baseline"}), 0u);
    watcher_ = std::make_unique<Watcher>(WindowsNatives());
    watcher_->SetInterval(std::chrono::milliseconds(50));
    watcher_->OnTextChange(recorder_.Handler());
    ASSERT_FALSE(watcher_->Start());
  }
  void TearDown() override { watcher_->Stop(); }

  Recorder recorder_;
  std::unique_ptr<Watcher> watcher_;
};

TEST_F(ClipboardWindows, ReportsAnotherProgramsCopiesChineseIncluded) {
  EXPECT_EQ(watcher_->GetText().value(), "baseline");
  ASSERT_EQ(RunOwner({"8.8.8.8 广州"}), 0u);
  ASSERT_TRUE(recorder_.AwaitCount(1));
  ASSERT_EQ(RunOwner({"2001:db8::1"}), 0u);
  ASSERT_TRUE(recorder_.AwaitCount(2));
  EXPECT_THAT(recorder_.Texts(), ElementsAre("8.8.8.8 广州", "2001:db8::1"));
}

// Each marked copy is followed by a plain one: the plain one is the only
// report, so the marked one was passed over, not merely late.
TEST_F(ClipboardWindows, NeverReadsACopyThatCarriesAMarker) {
  const std::vector<std::vector<std::string>> marked = {
      {"10.0.0.1 secret", "ExcludeClipboardContentFromMonitorProcessing"},
      {"10.0.0.2 secret", "Clipboard Viewer Ignore"},
      {"10.0.0.3 secret", "CanIncludeInClipboardHistory", "0"},
  };
  std::size_t plain = 0;
  for (const auto& args : marked) {
    ASSERT_EQ(RunOwner(args), 0u) << args[1];
    EXPECT_EQ(watcher_->GetText().value(), "") << args[1];
    ASSERT_EQ(RunOwner({"plain " + std::to_string(++plain)}), 0u);
    ASSERT_TRUE(recorder_.AwaitCount(plain));
  }
  // History allowed is no marker.
  ASSERT_EQ(RunOwner({"1.1.1.1 allowed", "CanIncludeInClipboardHistory", "1"}), 0u);
  ASSERT_TRUE(recorder_.AwaitCount(plain + 1));
  EXPECT_THAT(recorder_.Texts(), ElementsAre("plain 1", "plain 2", "plain 3", "1.1.1.1 allowed"));
}

TEST_F(ClipboardWindows, OwnCopiesAreNotReportedButReachOtherPrograms) {
  ASSERT_FALSE(watcher_->SetText("203.0.113.9"));
  ASSERT_FALSE(SetSystemText("203.0.113.9"));
  ASSERT_EQ(RunOwner({"after"}), 0u);
  ASSERT_TRUE(recorder_.AwaitCount(1));
  EXPECT_THAT(recorder_.Texts(), ElementsAre("after"));
  EXPECT_TRUE(SetSystemText(std::string("a\0b", 3)));  // refused: cut at the NUL otherwise
}

}  // namespace
}  // namespace clipboard
