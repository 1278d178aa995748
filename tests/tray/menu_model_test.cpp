// SPDX-License-Identifier: Apache-2.0
#include "tray/menu_model.h"

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tray {
namespace {

using namespace std::chrono_literals;
using Kind = MenuModel::Kind;
using Entry = MenuModel::Entry;

// A model whose "platform" records what it was asked to show.
class MenuModelTest : public ::testing::Test {
 protected:
  MenuModelTest() : model_([this] { shown_.push_back(model_.Get()); }) {}

  MenuModel model_;
  std::vector<MenuModel::Snapshot> shown_;  // only this thread changes the model
};

TEST_F(MenuModelTest, EntriesAppearInCallOrderAndEachChangeIsShownAsItHappens) {
  const std::array<std::uint8_t, 3> png{1, 2, 3};
  model_.SetIcon(png);
  model_.SetTooltip("IP 信息工具");
  MenuItem* first = model_.AddItem("等待检测 IP...", "点击复制 IP");
  model_.AddSeparator();
  MenuItem* box = model_.AddCheckboxItem("开机启动", "设置开机自动启动", true);
  MenuItem* plain = model_.AddCheckboxItem("Off", "", false);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_NE(first, box);

  const std::vector<Entry> want = {
      {Kind::kItem, "等待检测 IP...", "点击复制 IP", true, false},
      {Kind::kSeparator, "", "", true, false},
      {Kind::kCheckbox, "开机启动", "设置开机自动启动", true, true},
      {Kind::kCheckbox, "Off", "", true, false},
  };
  const MenuModel::Snapshot now = model_.Get();
  EXPECT_EQ(now.entries, want);
  EXPECT_EQ(now.tooltip, "IP 信息工具");
  ASSERT_NE(now.icon, nullptr);
  EXPECT_EQ(*now.icon, std::vector<std::uint8_t>(png.begin(), png.end()));
  EXPECT_TRUE(box->Checked());
  EXPECT_FALSE(plain->Checked());

  // One show per operation, each already holding that operation's result.
  ASSERT_EQ(shown_.size(), 6u);
  EXPECT_NE(shown_[0].icon, nullptr);
  EXPECT_EQ(shown_[1].tooltip, "IP 信息工具");
  for (std::size_t i = 2; i < shown_.size(); ++i) {
    ASSERT_EQ(shown_[i].entries.size(), i - 1);
    EXPECT_EQ(shown_[i].entries.back(), want[i - 2]);
  }

  // A new icon is a new shared buffer, so a platform can tell it changed.
  model_.SetIcon(png);
  EXPECT_NE(model_.Get().icon, now.icon);
}

TEST_F(MenuModelTest, ItemOperationsChangeOnlyTheirOwnEntry) {
  MenuItem* a = model_.AddItem("A", "a");
  MenuItem* b = model_.AddCheckboxItem("B", "b", false);
  a->SetTitle("1.2.3.4 中国 北京");
  a->Disable();
  b->Check();
  EXPECT_TRUE(b->Checked());
  EXPECT_EQ(model_.Get().entries, (std::vector<Entry>{
                                      {Kind::kItem, "1.2.3.4 中国 北京", "a", false, false},
                                      {Kind::kCheckbox, "B", "b", true, true},
                                  }));
  a->Enable();
  b->Uncheck();
  EXPECT_FALSE(b->Checked());
  EXPECT_EQ(model_.Get().entries, (std::vector<Entry>{
                                      {Kind::kItem, "1.2.3.4 中国 北京", "a", true, false},
                                      {Kind::kCheckbox, "B", "b", true, false},
                                  }));
  EXPECT_EQ(shown_.size(), 7u);  // two additions, five changes
}

// Clicks `index` until a receiver waiting on `streams` takes one; returns the
// index of the stream that received it.
std::optional<std::size_t> ClickUntilTaken(MenuModel& model, std::size_t index, std::span<ClickStream* const> streams) {
  std::optional<std::size_t> got;
  std::thread receiver([&] { got = WaitAnyFor(streams, 5s); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!model.Click(index) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  receiver.join();
  return got;
}

TEST_F(MenuModelTest, OnlyEnabledItemsReportClicksAndClicksChangeNothing) {
  MenuItem* disabled = model_.AddItem("Disabled", "");
  model_.AddSeparator();
  MenuItem* box = model_.AddCheckboxItem("Box", "", true);
  disabled->Disable();
  const auto before = model_.Get().entries;
  const std::size_t shows = shown_.size();

  // Nobody waiting: an enabled item's click is simply lost.
  EXPECT_FALSE(model_.Click(2));

  // A receiver waits on both items. Clicks on the disabled item, the
  // separator and past the end go nowhere; the receiver gets the checkbox.
  std::array<ClickStream*, 2> streams{&disabled->Clicks(), &box->Clicks()};
  std::optional<std::size_t> got;
  std::thread receiver([&] { got = WaitAnyFor(streams, 5s); });
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(model_.Click(0));
    EXPECT_FALSE(model_.Click(1));
    EXPECT_FALSE(model_.Click(3));
    std::this_thread::sleep_for(200us);
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!model_.Click(2) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  receiver.join();
  EXPECT_EQ(got, 1u);

  // Once enabled again, the item reports its clicks.
  disabled->Enable();
  EXPECT_EQ(ClickUntilTaken(model_, 0, streams), 0u);

  // Nothing the clicks did changed the menu; the checkbox is still checked.
  disabled->Disable();
  EXPECT_EQ(model_.Get().entries, before);
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(shown_.size(), shows + 2);
}

// A hidden item (a notice held in its place) is shown as hidden and takes
// no clicks until it is shown again.
TEST_F(MenuModelTest, HiddenItemsTakeNoClicksUntilShown) {
  MenuItem* notice = model_.AddItem("Notice", "");
  notice->SetHidden(true);
  EXPECT_TRUE(model_.Get().entries[0].hidden);
  EXPECT_TRUE(shown_.back().entries[0].hidden);
  std::array<ClickStream*, 1> streams{&notice->Clicks()};
  std::optional<std::size_t> got;
  std::thread receiver([&] { got = WaitAnyFor(streams, 200ms); });
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(model_.Click(0));
    std::this_thread::sleep_for(1ms);
  }
  receiver.join();
  EXPECT_EQ(got, std::nullopt);
  notice->SetHidden(false);
  EXPECT_FALSE(shown_.back().entries[0].hidden);
  EXPECT_EQ(ClickUntilTaken(model_, 0, streams), 0u);
}

TEST(MenuModel, QuitBeginsOnceWhateverTheNumberOfCallers) {
  MenuModel model([] {});
  EXPECT_FALSE(model.QuitRequested());
  std::atomic<int> winners{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (model.BeginQuit()) ++winners;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(winners, 1);
  EXPECT_TRUE(model.QuitRequested());
  EXPECT_FALSE(model.BeginQuit());
}

TEST(MenuModel, ConcurrentCallersEachSeeTheirOwnEntriesInOrder) {
  MenuModel model([] {});
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        MenuItem* item = model.AddItem(std::to_string(t) + ":" + std::to_string(i), "");
        item->SetTitle(std::to_string(t) + ":" + std::to_string(i) + "!");
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto entries = model.Get().entries;
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kEach));
  std::array<int, kThreads> next{};
  for (const Entry& e : entries) {
    const int t = e.title[0] - '0';
    EXPECT_EQ(e.title, std::to_string(t) + ":" + std::to_string(next[t]++) + "!");
  }
}

TEST_F(MenuModelTest, InvalidTextIsShownRepaired) {
  MenuItem* item = model_.AddItem("x\xFF", "t\xFF");
  model_.SetTooltip("\xC0");
  item->SetTitle("y\xFE");
  const auto now = model_.Get();
  EXPECT_EQ(now.tooltip, "\xEF\xBF\xBD");
  EXPECT_EQ(now.entries[0].title, "y\xEF\xBF\xBD");
  EXPECT_EQ(now.entries[0].tooltip, "t\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tray
