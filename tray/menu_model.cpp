// SPDX-License-Identifier: Apache-2.0
#include "tray/menu_model.h"

#include <utility>

#include "common/text.h"

namespace tray {

class MenuModel::Item : public MenuItem {
 public:
  Item(MenuModel* model, std::size_t index) : model_(model), index_(index) {}

  void SetTitle(const std::string& title) override {
    std::string valid = pelkora::ValidUtf8(title);
    model_->Update(index_, [&](Entry& e) { e.title = std::move(valid); });
  }
  void Enable() override {
    model_->Update(index_, [](Entry& e) { e.enabled = true; });
  }
  void Disable() override {
    model_->Update(index_, [](Entry& e) { e.enabled = false; });
  }
  void Check() override {
    model_->Update(index_, [](Entry& e) { e.checked = true; });
  }
  void Uncheck() override {
    model_->Update(index_, [](Entry& e) { e.checked = false; });
  }
  bool Checked() override {
    std::lock_guard<std::mutex> lock(model_->mu_);
    return model_->state_.entries[index_].checked;
  }
  void SetHidden(bool hidden) override {
    model_->Update(index_, [hidden](Entry& e) { e.hidden = hidden; });
  }

 private:
  MenuModel* const model_;
  const std::size_t index_;
};

MenuModel::MenuModel(std::function<void()> show) : show_(std::move(show)) {}

MenuModel::~MenuModel() = default;

void MenuModel::SetIcon(std::span<const std::uint8_t> png) {
  auto icon = std::make_shared<const std::vector<std::uint8_t>>(png.begin(), png.end());
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_.icon = std::move(icon);
  }
  show_();
}

void MenuModel::SetTooltip(const std::string& tooltip) {
  std::string valid = pelkora::ValidUtf8(tooltip);
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_.tooltip = std::move(valid);
  }
  show_();
}

MenuItem* MenuModel::AddItem(const std::string& title, const std::string& tooltip) {
  return Append(Entry{Kind::kItem, pelkora::ValidUtf8(title), pelkora::ValidUtf8(tooltip), true, false});
}

MenuItem* MenuModel::AddCheckboxItem(const std::string& title, const std::string& tooltip, bool checked) {
  return Append(Entry{Kind::kCheckbox, pelkora::ValidUtf8(title), pelkora::ValidUtf8(tooltip), true, checked});
}

void MenuModel::AddSeparator() { Append(Entry{Kind::kSeparator, "", "", true, false}); }

MenuItem* MenuModel::Append(Entry entry) {
  MenuItem* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const bool separator = entry.kind == Kind::kSeparator;
    state_.entries.push_back(std::move(entry));
    items_.push_back(separator ? nullptr : std::make_unique<Item>(this, items_.size()));
    handle = items_.back().get();
  }
  show_();
  return handle;
}

void MenuModel::Update(std::size_t index, const std::function<void(Entry&)>& change) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    change(state_.entries[index]);
  }
  show_();
}

MenuModel::Snapshot MenuModel::Get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

bool MenuModel::Click(std::size_t index) {
  MenuItem* item = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (index >= items_.size() || !items_[index] || !state_.entries[index].enabled || state_.entries[index].hidden) {
      return false;
    }
    item = items_[index].get();
  }
  // Items live as long as the model; the stream has a lock of its own.
  return item->Clicks().Offer();
}

bool MenuModel::BeginQuit() {
  std::lock_guard<std::mutex> lock(mu_);
  return !std::exchange(quit_, true);
}

bool MenuModel::QuitRequested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return quit_;
}

}  // namespace tray
