// SPDX-License-Identifier: Apache-2.0
// The real Linux tray, seen from the session bus the way a panel sees it: the
// status item's properties and its dbusmenu, read and clicked over a second
// bus connection. Runs under tests/support/with-desktop (Xvfb, private bus).
#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/glib_loop.h"
#include "tests/support/own_bus_connection.h"
#include "tests/tray/click_receiver.h"
#include "tray/tray.h"

namespace tray {
namespace {

using namespace std::chrono_literals;
using test_support::ClickReceiver;
using test_support::Eventually;

constexpr char kItemPath[] = "/org/ayatana/NotificationItem/pelkora";
constexpr char kMenuPath[] = "/org/ayatana/NotificationItem/pelkora/Menu";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// One entry of the menu as dbusmenu exports it.
struct Exported {
  int id = 0;
  std::string type;  // "separator" or "" (a standard item)
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::string toggleType;  // "checkmark" for a checkbox
  int toggleState = -1;
};

// A bus client of its own, as a StatusNotifierHost would be.
class Host {
 public:
  Host() {
    std::string error;
    conn_ = pelkora::test_support::OpenOwnSessionConnection(error);
    if (conn_ == nullptr) ADD_FAILURE() << error;
    // The tray shares the process's session connection: that is the name
    // under which it is found.
    GDBusConnection* app = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (app != nullptr) {
      app_ = g_dbus_connection_get_unique_name(app);
      g_object_unref(app);
    }
  }
  ~Host() {
    if (conn_ != nullptr) g_object_unref(conn_);
  }

  // The top-level entries, or nullopt while the menu is not exported yet.
  std::optional<std::vector<Exported>> Menu() {
    Variant reply = Call(kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply) return std::nullopt;
    Variant root(g_variant_get_child_value(reply.get(), 1));
    Variant children(g_variant_get_child_value(root.get(), 2));
    std::vector<Exported> out;
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      Variant boxed(g_variant_get_child_value(children.get(), i));
      Variant node(g_variant_get_variant(boxed.get()));
      Variant props(g_variant_get_child_value(node.get(), 1));
      Exported e;
      g_variant_get_child(node.get(), 0, "i", &e.id);
      const gchar* s = nullptr;
      if (g_variant_lookup(props.get(), "type", "&s", &s)) e.type = s;
      if (g_variant_lookup(props.get(), "label", "&s", &s)) e.label = s;
      if (g_variant_lookup(props.get(), "toggle-type", "&s", &s)) e.toggleType = s;
      gboolean b = FALSE;
      if (g_variant_lookup(props.get(), "enabled", "b", &b)) e.enabled = b;
      if (g_variant_lookup(props.get(), "visible", "b", &b)) e.visible = b;
      g_variant_lookup(props.get(), "toggle-state", "i", &e.toggleState);
      out.push_back(std::move(e));
    }
    return out;
  }

  std::optional<Exported> Find(const std::string& label) {
    auto menu = Menu();
    if (!menu) return std::nullopt;
    for (const Exported& e : *menu) {
      if (e.label == label) return e;
    }
    return std::nullopt;
  }

  // A click as a panel sends it.
  bool Click(int id) {
    return Call(kMenuPath, "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()") != nullptr;
  }

  std::string ItemProperty(const char* name) {
    Variant reply = Call(kItemPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!reply) return "";
    Variant value;
    g_variant_get(reply.get(), "(v)", &value);
    const gchar* s =
        g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(value.get(), nullptr) : "";
    return s;
  }

 private:
  Variant Call(const char* path, const char* iface, const char* method, GVariant* args, const char* replyType) {
    if (conn_ == nullptr || app_.empty()) {
      g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(conn_, app_.c_str(), path, iface, method, args, G_VARIANT_TYPE(replyType),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return Variant(reply);
  }

  GDBusConnection* conn_ = nullptr;
  std::string app_;
};

// Runs a fresh tray on this (the main) thread. `scenario` runs as the ready
// callback, on another thread, and the tray is quit when it returns.
void RunTray(const std::function<void(Tray&)>& scenario) {
  std::unique_ptr<Tray> tray = New();
  ASSERT_NE(tray, nullptr);
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<bool> readyOffMain{false};
  std::optional<std::thread::id> exitedOn;
  tray->Run(
      [&] {
        readyOffMain = std::this_thread::get_id() != main;
        scenario(*tray);
        tray->Quit();
        tray->Quit();  // no effect
      },
      [&] { exitedOn = std::this_thread::get_id(); });
  EXPECT_TRUE(readyOffMain);
  EXPECT_EQ(exitedOn, main);
}

// The application's menu, as the tray is given it.
struct AppMenu {
  MenuItem* address;
  MenuItem* ping;
  MenuItem* autoStart;
  MenuItem* quit;
};

AppMenu Build(Tray& tray, bool autoStart) {
  AppMenu m{};
  m.address = tray.AddItem("等待检测 IP...", "点击复制 IP");
  m.address->Disable();
  tray.AddSeparator();
  m.ping = tray.AddItem("Ping", "Ping IP 地址");
  tray.AddItem("Tcping", "Tcping IP 地址");
  tray.AddItem("Trace", "Traceroute IP 地址");
  tray.AddSeparator();
  m.autoStart = tray.AddCheckboxItem("开机启动", "设置开机自动启动", autoStart);
  tray.AddSeparator();
  m.quit = tray.AddItem("退出", "退出程序");
  return m;
}

TEST(LinuxTray, PanelSeesTheIconTooltipAndMenuTheApplicationSet) {
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
  RunTray([&](Tray& tray) {
    Host host;
    tray.SetIcon(png);
    tray.SetTooltip("IP 信息工具");
    AppMenu m = Build(tray, true);

    std::vector<Exported> menu;
    ASSERT_TRUE(Eventually([&] {
      auto got = host.Menu();
      if (got) menu = *got;
      return menu.size() == 9;
    })) << "the menu did not appear over dbusmenu";
    struct Want {
      const char* label;  // null for a separator
      bool enabled;
      int toggleState;  // -1: none exported (not a checkbox)
    };
    const Want want[] = {
        {"等待检测 IP...", false, -1}, {nullptr, true, -1}, {"Ping", true, -1},
        {"Tcping", true, -1},          {"Trace", true, -1}, {nullptr, true, -1},
        {"开机启动", true, 1},         {nullptr, true, -1}, {"退出", true, -1},
    };
    for (std::size_t i = 0; i < menu.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(menu[i].visible);
      if (want[i].label == nullptr) {
        EXPECT_EQ(menu[i].type, "separator");
        continue;
      }
      EXPECT_EQ(menu[i].type, "");
      EXPECT_EQ(menu[i].label, want[i].label);
      EXPECT_EQ(menu[i].enabled, want[i].enabled);
      EXPECT_EQ(menu[i].toggleType, want[i].toggleState < 0 ? "" : "checkmark");
      EXPECT_EQ(menu[i].toggleState, want[i].toggleState);
    }

    // The tooltip is the item's title; the icon is our PNG, in a private
    // folder, named by its absolute path (no theme path: see tray_linux.cpp).
    EXPECT_EQ(host.ItemProperty("Title"), "IP 信息工具");
    EXPECT_EQ(host.ItemProperty("IconThemePath"), "");
    const std::string name = host.ItemProperty("IconName");
    ASSERT_EQ(name.rfind('/', 0), 0u) << name;
    gchar* contents = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(name.c_str(), &contents, &length, nullptr));
    EXPECT_EQ(std::vector<std::uint8_t>(contents, contents + length), png);
    g_free(contents);
    const std::string dir = name.substr(0, name.rfind('/'));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Changes show at once: each operation returns after it took effect.
    m.address->SetTitle("8.8.8.8 美国 Google");
    m.address->Enable();
    m.autoStart->Uncheck();
    auto address = host.Find("8.8.8.8 美国 Google");
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->enabled);
    EXPECT_EQ(host.Find("开机启动")->toggleState, 0);
    EXPECT_FALSE(m.autoStart->Checked());

    // A new icon replaces the old one.
    const std::vector<std::uint8_t> png2 = {0x89, 'P', 'N', 'G', 9};
    tray.SetIcon(png2);
    const std::string name2 = host.ItemProperty("IconName");
    EXPECT_NE(name2, name);
    ASSERT_TRUE(g_file_get_contents(name2.c_str(), &contents, &length, nullptr));
    EXPECT_EQ(std::vector<std::uint8_t>(contents, contents + length), png2);
    g_free(contents);
    EXPECT_FALSE(g_file_test(name.c_str(), G_FILE_TEST_EXISTS));
  });
}

TEST(LinuxTray, ClicksReachTheWaitingReceiverOnlyFromEnabledItemsAndChangeNothing) {
  RunTray([&](Tray& tray) {
    Host host;
    AppMenu m = Build(tray, true);
    enum { kAddress, kPing, kAutoStart, kQuit };
    ClickReceiver receiver({&m.address->Clicks(), &m.ping->Clicks(), &m.autoStart->Clicks(), &m.quit->Clicks()});
    std::optional<Exported> address, ping, autoStart;
    ASSERT_TRUE(Eventually([&] {
      address = host.Find("等待检测 IP...");
      ping = host.Find("Ping");
      autoStart = host.Find("开机启动");
      return address && ping && autoStart;
    }));
    // Clicks `id` until `taken` holds. A click that finds the receiver busy
    // is lost, as it would be in the application.
    auto clickUntil = [&](int id, const std::function<bool()>& taken) {
      return Eventually([&] {
        if (taken()) return true;
        EXPECT_TRUE(host.Click(id));
        return false;
      });
    };
    auto clickUntilTaken = [&](int id, std::size_t index) {
      return clickUntil(id, [&] { return receiver.Has(index); });
    };

    EXPECT_TRUE(clickUntilTaken(ping->id, kPing));

    // The disabled address item: clicked first, then the checkbox. The
    // checkbox's click arrives; the address item's never does.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(host.Click(address->id));
    EXPECT_TRUE(clickUntilTaken(autoStart->id, kAutoStart));
    EXPECT_FALSE(receiver.Has(kAddress));

    // The check mark stays as the application set it, through the click.
    EXPECT_TRUE(m.autoStart->Checked());
    EXPECT_EQ(host.Find("开机启动")->toggleState, 1);
    m.autoStart->Uncheck();
    const std::size_t before = receiver.Got().size();
    EXPECT_TRUE(clickUntil(autoStart->id, [&] { return receiver.Got().size() > before; }));
    EXPECT_FALSE(m.autoStart->Checked());
    EXPECT_EQ(host.Find("开机启动")->toggleState, 0);

    // Enabled, the address item reports its clicks.
    m.address->Enable();
    EXPECT_TRUE(clickUntilTaken(address->id, kAddress));

    // Hidden, the panel is told not to show it; shown again, it is.
    m.ping->SetHidden(true);
    EXPECT_TRUE(Eventually([&] { return host.Find("Ping") && !host.Find("Ping")->visible; }));
    m.ping->SetHidden(false);
    EXPECT_TRUE(Eventually([&] { return host.Find("Ping") && host.Find("Ping")->visible; }));
  });
}

TEST(LinuxTray, OperationsFromTheLoopAndMainThreadsReturn) {
  std::unique_ptr<Tray> tray = New();
  MenuItem* item = tray->AddItem("Before", "");  // before Run: shown once it runs
  tray->Run(
      [&] {
        Host host;
        EXPECT_TRUE(Eventually([&] { return host.Find("Before").has_value(); }));
        // On the loop thread itself an operation applies directly.
        pelkora::RunOnLoop([&] { item->SetTitle("On the loop"); });
        EXPECT_TRUE(host.Find("On the loop").has_value());
        tray->Quit();
      },
      [&] {
        // After the loop has ended, on the main thread.
        item->SetTitle("At exit");
        item->Disable();
      });
}

TEST(LinuxTray, QuitBeforeRunEndsRunAsSoonAsItStarts) {
  std::unique_ptr<Tray> tray = New();
  tray->Quit();
  bool exited = false;
  tray->Run([] {}, [&] { exited = true; });
  EXPECT_TRUE(exited);
}

}  // namespace
}  // namespace tray
