// SPDX-License-Identifier: Apache-2.0
// Notifications on Linux: the freedesktop notification service on the session
// bus, through libnotify.
//
// libnotify is not thread-safe and delivers answers on the main context of the
// thread that first talked to the server, so every libnotify call runs on the
// thread that runs the default GLib main context (gtk_main in the
// application). Show only hands its request over and returns at once; the
// D-Bus call to the server then runs on that thread.
#include <libnotify/notify.h>
#include <syslog.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib_loop.h"
#include "notifier/active.h"
#include "notifier/notifier.h"
#include "notifier/rules.h"

namespace notifier {
namespace {

constexpr char kAppName[] = "Pelkora";
// The freedesktop name of the action behind a click on the notification itself.
constexpr char kDefaultAction[] = "default";
// Servers rarely show it; those that do (in a context menu) show this.
constexpr char kDefaultActionLabel[] = "打开";
constexpr char kAnswerKey[] = "pelkora-answer";

// What a notification's answers report; it lives as long as the notification.
struct AnswerData {
  std::string userData;
  std::vector<std::string> buttons;
};

struct Request {
  std::string title;
  std::string body;
  AnswerData answer;
};

void OnAction(NotifyNotification* notification, char* action, gpointer) {
  const auto* data = static_cast<const AnswerData*>(g_object_get_data(G_OBJECT(notification), kAnswerKey));
  if (data == nullptr || action == nullptr) return;
  const std::string_view id(action);
  const std::string report = ClickReport(data->userData, data->buttons, id, id == kDefaultAction);
  onNotificationButton(report.c_str());
}

// A close is not an answer: it only ends the notification's life. The server
// may repeat the signal, so the reference is dropped once.
void OnClosed(NotifyNotification* notification, gpointer) {
  g_signal_handlers_disconnect_by_func(notification, reinterpret_cast<gpointer>(OnClosed), nullptr);
  g_object_unref(notification);
}

void LogFailure(const GError* error) {
  syslog(LOG_WARNING, "❌ 通知发送失败: %s", error != nullptr ? error->message : "(null)");
}

// Whether the server renders bodies as markup. Asked at every post: the
// server behind the name can be replaced while the application runs, and
// posts are rare enough for one more round trip.
bool ServerReadsBodyMarkup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (c->data != nullptr && std::string_view(static_cast<const char*>(c->data)) == "body-markup") {
      markup = true;
    }
  }
  g_list_free_full(caps, g_free);
  return markup;
}

// Runs on the loop thread.
gboolean ShowOnLoop(gpointer data) {
  auto* request = static_cast<Request*>(data);
  if (!notify_is_initted() && !notify_init(kAppName)) {
    LogFailure(nullptr);
    return G_SOURCE_REMOVE;
  }
  const std::string body = BodyForServer(request->body, ServerReadsBodyMarkup());
  NotifyNotification* notification = notify_notification_new(request->title.c_str(), body.c_str(), nullptr);
  auto* answer = new AnswerData(std::move(request->answer));
  g_object_set_data_full(G_OBJECT(notification), kAnswerKey, answer,
                         [](gpointer p) { delete static_cast<AnswerData*>(p); });
  for (const Action& action : ActionsFor(answer->buttons)) {
    notify_notification_add_action(notification, action.identifier.c_str(), action.title.c_str(), OnAction, nullptr,
                                   nullptr);
  }
  notify_notification_add_action(notification, kDefaultAction, kDefaultActionLabel, OnAction, nullptr, nullptr);
  // The reference from notify_notification_new keeps the notification, and
  // with it its actions, alive until the server reports it closed.
  g_signal_connect(notification, "closed", G_CALLBACK(OnClosed), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    LogFailure(error);
    g_clear_error(&error);
    g_signal_handlers_disconnect_by_func(notification, reinterpret_cast<gpointer>(OnClosed), nullptr);
    g_object_unref(notification);
  }
  return G_SOURCE_REMOVE;
}

class linuxNotifier final : public ReportingNotifier {
 public:
  pelkora::Error Init() override {
    MakeActive();
    return {};
  }

  pelkora::Error Show(std::string_view title, std::string_view body, std::string_view buttons,
                      std::string_view userData) override {
    auto* request = new Request{
        PlatformText(title), PlatformText(body), {PlatformText(userData), ButtonList(PlatformText(buttons))}};
    g_idle_add_full(G_PRIORITY_DEFAULT, ShowOnLoop, request, [](gpointer p) { delete static_cast<Request*>(p); });
    return {};
  }
};

void UninitOnLoop() {
  if (notify_is_initted()) notify_uninit();
}

}  // namespace

std::unique_ptr<Notifier> newNotifier() { return std::make_unique<linuxNotifier>(); }

void Cleanup() {
  // Normally the loop has ended by now and this thread can take the context;
  // if a loop still runs elsewhere, the work goes there.
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context)) {
    UninitOnLoop();
    g_main_context_release(context);
  } else {
    pelkora::RunOnLoop(UninitOnLoop, std::chrono::seconds(2));
  }
}

}  // namespace notifier
