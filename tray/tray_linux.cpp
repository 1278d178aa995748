// SPDX-License-Identifier: Apache-2.0
// The Linux tray: a StatusNotifierItem made with libayatana-appindicator3,
// whose menu is a GtkMenu that the library exports over dbusmenu. Without a
// StatusNotifierWatcher on the bus the library shows an XEmbed icon instead.
//
// How the contract maps onto the indicator:
//   icon      the PNG is written to a private folder (0700) under the user's
//             runtime folder and given to the indicator by its absolute path;
//             the file name changes with every new icon so hosts reload it.
//             No icon theme path is set: the library's XEmbed fallback reads
//             past the end of the theme search path when one is (it crashes
//             at random under panels without a StatusNotifierWatcher);
//   tooltip   the indicator's title (hosts show it as the item's tooltip;
//             the library exports no separate tooltip);
//   items     GtkMenuItem / GtkCheckMenuItem / GtkSeparatorMenuItem; an item's
//             tooltip is set on its widget, which dbusmenu does not carry.
//
// All GTK calls run on the thread in Run (the default main context's owner).
// Every operation updates the MenuModel and then has that thread bring the
// menu up to date (Sync), waiting until it has.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/glib_loop.h"
#include "tray/menu_model.h"
#include "tray/tray.h"

namespace tray {
namespace {

constexpr char kIndicatorId[] = "pelkora";

// A private folder for the icon files, removed with everything in it when
// the tray goes away.
class IconFolder {
 public:
  IconFolder() = default;
  IconFolder(const IconFolder&) = delete;
  IconFolder& operator=(const IconFolder&) = delete;
  ~IconFolder() { Remove(); }

  void Remove() {
    if (!current_.empty()) std::remove(current_.c_str());
    if (!dir_.empty()) g_rmdir(dir_.c_str());
    current_.clear();
    dir_.clear();
  }

  // Writes `png` as a new icon and returns its absolute path, or "" on
  // failure. The previous icon file is removed.
  std::string Write(const std::vector<std::uint8_t>& png) {
    if (dir_.empty()) {
      // The runtime folder is the user's own; without one, the temporary
      // folder serves, as the new folder is private either way.
      for (const gchar* parent : {g_get_user_runtime_dir(), g_get_tmp_dir()}) {
        gchar* tmpl = g_build_filename(parent, "pelkora-tray-XXXXXX", nullptr);
        if (g_mkdtemp_full(tmpl, 0700) != nullptr) dir_ = tmpl;
        g_free(tmpl);
        if (!dir_.empty()) break;
      }
      if (dir_.empty()) {
        std::fprintf(stderr, "pelkora: cannot make a folder for the tray icon: %s\n", std::strerror(errno));
        return "";
      }
    }
    std::string name = "pelkora-" + std::to_string(++serial_);
    std::string path = dir_ + "/" + name + ".png";
    GError* error = nullptr;
    if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(png.data()), static_cast<gssize>(png.size()),
                             &error)) {
      std::fprintf(stderr, "pelkora: cannot write the tray icon: %s\n", error->message);
      g_error_free(error);
      return "";
    }
    if (!current_.empty()) std::remove(current_.c_str());
    current_ = path;
    return path;
  }

 private:
  std::string dir_;
  std::string current_;
  unsigned serial_ = 0;
};

class LinuxTray final : public ModelTray {
 public:
  LinuxTray() = default;

  // Destroy on the thread that called Run, after Run has returned.
  ~LinuxTray() override {
    if (ready_.joinable()) ready_.join();
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (menu_ != nullptr) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }

  void Run(std::function<void()> onReady, std::function<void()> onExit) override;
  void Quit() override;

 private:
  enum class State { kIdle, kRunning, kEnded };

  // A menu entry as shown; the widget's signal handler gets a pointer to it.
  struct Shown {
    LinuxTray* tray;
    std::size_t index;
    MenuModel::Entry entry;
    GtkWidget* widget = nullptr;
    gulong handler = 0;
  };

  void Show() override;
  void Sync();
  void Append(std::size_t index, const MenuModel::Entry& entry);
  void Update(Shown& shown, const MenuModel::Entry& entry);
  void SetActive(Shown& shown, bool active);
  void ScheduleQuitLocked();
  static void OnActivate(GtkMenuItem* widget, gpointer data);

  std::mutex mu_;
  State state_ = State::kIdle;  // guarded by mu_
  bool quitScheduled_ = false;  // guarded by mu_

  // The thread in Run only.
  std::function<void()> onReady_;
  std::thread ready_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<Shown>> shown_;
  std::shared_ptr<const std::vector<std::uint8_t>> shownIcon_;
  std::string shownTooltip_;
  IconFolder icons_;
};

void LinuxTray::Run(std::function<void()> onReady, std::function<void()> onExit) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != State::kIdle) return;  // Run is called once
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "pelkora: cannot open the display\n");
    return;
  }
  indicator_ = app_indicator_new(kIndicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = State::kRunning;
    if (model_.QuitRequested()) ScheduleQuitLocked();
  }
  Sync();  // whatever was added before Run

  // The ready callback starts once the loop serves, on a thread of its own.
  onReady_ = std::move(onReady);
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LinuxTray*>(data);
        self->ready_ = std::thread([self] {
          if (self->onReady_) self->onReady_();
        });
        return G_SOURCE_REMOVE;
      },
      this);

  gtk_main();

  {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = State::kEnded;
  }
  icons_.Remove();
  if (onExit) onExit();
}

void LinuxTray::Quit() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!model_.BeginQuit()) return;
  if (state_ == State::kRunning) ScheduleQuitLocked();
  // Before Run, Run quits as soon as the loop starts.
}

void LinuxTray::ScheduleQuitLocked() {
  if (std::exchange(quitScheduled_, true)) return;
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Any thread: brings the menu up to date with the model and waits until it
// has. Before Run, and after the loop has ended, there is nothing to update.
void LinuxTray::Show() {
  using namespace std::chrono_literals;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (state_ != State::kRunning) return;
    }
    // Bounded, so that a loop that ends meanwhile is noticed.
    if (pelkora::RunOnLoop([this] { Sync(); }, 250ms)) return;
  }
}

// The loop thread: shows the model's current state.
void LinuxTray::Sync() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != State::kRunning) return;
  }
  const MenuModel::Snapshot now = model_.Get();
  if (now.icon && now.icon != shownIcon_) {
    shownIcon_ = now.icon;
    const std::string path = icons_.Write(*now.icon);
    if (!path.empty()) app_indicator_set_icon_full(indicator_, path.c_str(), "Pelkora");
  }
  if (now.tooltip != shownTooltip_) {
    shownTooltip_ = now.tooltip;
    app_indicator_set_title(indicator_, shownTooltip_.c_str());
  }
  for (std::size_t i = 0; i < now.entries.size(); ++i) {
    if (i < shown_.size()) {
      Update(*shown_[i], now.entries[i]);
    } else {
      Append(i, now.entries[i]);
    }
  }
}

void LinuxTray::Append(std::size_t index, const MenuModel::Entry& entry) {
  auto shown = std::make_unique<Shown>(Shown{this, index, entry});
  switch (entry.kind) {
    case MenuModel::Kind::kSeparator: shown->widget = gtk_separator_menu_item_new(); break;
    case MenuModel::Kind::kItem: shown->widget = gtk_menu_item_new_with_label(entry.title.c_str()); break;
    case MenuModel::Kind::kCheckbox:
      shown->widget = gtk_check_menu_item_new_with_label(entry.title.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(shown->widget), entry.checked);
      break;
  }
  if (entry.kind != MenuModel::Kind::kSeparator) {
    if (!entry.tooltip.empty()) gtk_widget_set_tooltip_text(shown->widget, entry.tooltip.c_str());
    gtk_widget_set_sensitive(shown->widget, entry.enabled);
    shown->handler = g_signal_connect(shown->widget, "activate", G_CALLBACK(OnActivate), shown.get());
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), shown->widget);
  gtk_widget_set_visible(shown->widget, !entry.hidden);
  shown_.push_back(std::move(shown));
}

void LinuxTray::Update(Shown& shown, const MenuModel::Entry& entry) {
  if (entry == shown.entry || entry.kind == MenuModel::Kind::kSeparator) return;
  if (entry.title != shown.entry.title) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(shown.widget), entry.title.c_str());
  }
  if (entry.tooltip != shown.entry.tooltip) {
    gtk_widget_set_tooltip_text(shown.widget, entry.tooltip.empty() ? nullptr : entry.tooltip.c_str());
  }
  if (entry.enabled != shown.entry.enabled) gtk_widget_set_sensitive(shown.widget, entry.enabled);
  if (entry.kind == MenuModel::Kind::kCheckbox) SetActive(shown, entry.checked);
  if (entry.hidden != shown.entry.hidden) gtk_widget_set_visible(shown.widget, !entry.hidden);
  shown.entry = entry;
}

// Setting a check item's state emits "activate"; that is not a click.
void LinuxTray::SetActive(Shown& shown, bool active) {
  GtkCheckMenuItem* check = GTK_CHECK_MENU_ITEM(shown.widget);
  if (gtk_check_menu_item_get_active(check) == static_cast<gboolean>(active)) return;
  g_signal_handler_block(shown.widget, shown.handler);
  gtk_check_menu_item_set_active(check, active);
  g_signal_handler_unblock(shown.widget, shown.handler);
}

// The loop thread, on a click (from the XEmbed menu or a dbusmenu event).
void LinuxTray::OnActivate(GtkMenuItem*, gpointer data) {
  Shown& shown = *static_cast<Shown*>(data);
  // A check item has already flipped itself; the application owns the mark.
  if (shown.entry.kind == MenuModel::Kind::kCheckbox) shown.tray->SetActive(shown, shown.entry.checked);
  // dbusmenu delivers clicks to disabled items too: the model decides.
  shown.tray->model_.Click(shown.index);
}

}  // namespace

std::unique_ptr<Tray> New() { return std::make_unique<LinuxTray>(); }

}  // namespace tray
