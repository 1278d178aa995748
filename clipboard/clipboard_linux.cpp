// SPDX-License-Identifier: Apache-2.0
#include "clipboard/clipboard_linux.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "clipboard/clipboard_wayland_linux.h"
#include "clipboard/natives.h"
#include "clipboard/privacy.h"
#include "clipboard/session_route.h"
#include "clipboard/watcher.h"
#include "common/glib_loop.h"

namespace clipboard {
namespace {

using namespace std::chrono_literals;

// How long the loop may take to start our work, and how long the clipboard's
// owner may take to answer a read (several MB come in increments).
constexpr std::chrono::milliseconds kLoopTimeout = 1s;
constexpr std::chrono::milliseconds kReplyTimeout = 10s;

std::atomic<std::int64_t> g_ownerChanges{0};
std::atomic<bool> g_counting{false};
std::mutex g_connectMu;  // one attempt to set up the counting at a time

GtkClipboard* systemClipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

ChangeListeners& ownerChangeListeners() {
  static auto* listeners = new ChangeListeners;  // never destroyed: the loop may notify to the end
  return *listeners;
}

void onOwnerChange(GtkClipboard*, GdkEvent*, gpointer) {
  g_ownerChanges.fetch_add(1, std::memory_order_relaxed);
  ownerChangeListeners().Notify();  // the listeners only note it: the loop is not held up
}

// Connects the counter to the toolkit, once. False when the loop did not take
// the work in time; a later call tries again.
bool startCounting() {
  if (g_counting.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(g_connectMu);
  if (g_counting.load(std::memory_order_acquire)) return true;
  return pelkora::RunOnLoop(
      [] {
        // The clipboard object lives as long as the display: never disconnected.
        g_signal_connect(systemClipboard(), "owner-change", G_CALLBACK(onOwnerChange), nullptr);
        g_counting.store(true, std::memory_order_release);
      },
      kLoopTimeout);
}

// One read of the clipboard's text, shared by the waiting caller and the
// chain of toolkit callbacks (targets, then the password hint if offered, then
// the text). The toolkit calls each callback exactly once, so the last
// reference is dropped whichever side finishes last.
struct TextRead {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                // guarded by mu
  char* text = nullptr;             // guarded by mu; malloc'd, owned until taken
  std::int64_t changesAtStart = 0;  // loop thread only

  ~TextRead() { std::free(text); }
};
using TextReadRef = std::shared_ptr<TextRead>;

gpointer pass(TextReadRef read) { return new TextReadRef(std::move(read)); }

TextReadRef take(gpointer data) {
  std::unique_ptr<TextReadRef> held(static_cast<TextReadRef*>(data));
  return std::move(*held);
}

void finish(const TextReadRef& read, const char* text) {
  char* copy = nullptr;
  // A text that arrives after the owner changed may belong to the new owner,
  // whose targets were never checked: drop it; the next tick reads again.
  if (text != nullptr && g_ownerChanges.load(std::memory_order_relaxed) == read->changesAtStart) {
    copy = strdup(text);
  }
  std::lock_guard<std::mutex> lock(read->mu);
  read->text = copy;
  read->done = true;
  read->cv.notify_all();
}

void onText(GtkClipboard*, const gchar* text, gpointer data) { finish(take(data), text); }

void onHint(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
  TextReadRef read = take(data);
  const gint length = selection != nullptr ? gtk_selection_data_get_length(selection) : -1;
  if (length < 0) {
    finish(read, nullptr);  // a hint we cannot read is taken as a secret
    return;
  }
  const std::string_view value(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                               static_cast<std::size_t>(length));
  if (IsSecretHint(value)) {
    finish(read, nullptr);  // the text is never requested
    return;
  }
  gtk_clipboard_request_text(clipboard, onText, pass(std::move(read)));
}

void onTargets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer data) {
  TextReadRef read = take(data);
  const GdkAtom hint = gdk_atom_intern_static_string(kPasswordManagerHintTarget);
  for (gint i = 0; targets != nullptr && i < count; ++i) {
    if (targets[i] == hint) {
      gtk_clipboard_request_contents(clipboard, hint, onHint, pass(std::move(read)));
      return;
    }
  }
  gtk_clipboard_request_text(clipboard, onText, pass(std::move(read)));
}

}  // namespace

std::int64_t getChangeCount() {
  if (!g_counting.load(std::memory_order_acquire)) startCounting();
  return g_ownerChanges.load(std::memory_order_relaxed);
}

ChangeWatch watchChanges(std::function<void()> changed) {
  // No counting, no notices: the watcher then reads the counter at every
  // tick, and each read tries the counting again.
  if (!startCounting()) return nullptr;
  return ownerChangeListeners().Add(std::move(changed));
}

char* getClipboardText() {
  if (g_main_context_is_owner(g_main_context_default())) return nullptr;
  auto read = std::make_shared<TextRead>();
  const bool started = pelkora::RunOnLoop(
      [&] {
        read->changesAtStart = g_ownerChanges.load(std::memory_order_relaxed);
        gtk_clipboard_request_targets(systemClipboard(), onTargets, pass(read));
      },
      kLoopTimeout);
  if (!started) return nullptr;
  std::unique_lock<std::mutex> lock(read->mu);
  if (!read->cv.wait_for(lock, kReplyTimeout, [&] { return read->done; })) return nullptr;
  return std::exchange(read->text, nullptr);
}

pelkora::Error setClipboardText(const char* text) {
  const bool taken = pelkora::RunOnLoop([&] { gtk_clipboard_set_text(systemClipboard(), text, -1); }, kLoopTimeout);
  if (!taken) return pelkora::Error::Make("the desktop's event loop did not take the clipboard text in time");
  return {};
}

void PrepareDesktopSession() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto set = [](const char* name) {
      const char* value = std::getenv(name);
      return value != nullptr && *value != '\0';
    };
    SessionFacts facts;
    facts.x11Display = set("DISPLAY");
    if (set("GDK_BACKEND")) facts.gdkBackend = std::getenv("GDK_BACKEND");
    if (set("WAYLAND_DISPLAY")) wayland::ProbeCompositor(facts);
    RouteChoice choice = ChooseRoute(facts);
    const bool dataControl = choice.route == Route::kDataControlExt || choice.route == Route::kDataControlWlr;
    if (dataControl && !wayland::UseDataControl(choice.route)) {
      facts.extDataControl = facts.wlrDataControl = false;
      choice = ChooseRoute(facts);
    }
    if (!wayland::Active()) wayland::ForgetCompositor();
    if (choice.onlyX11Backend) gdk_set_allowed_backends("x11");
    if (!choice.warning.empty()) std::fprintf(stderr, "%s\n", choice.warning.c_str());
  });
}

pelkora::Error SetSystemText(const std::string& text) {
  if (pelkora::Error err = CheckSettableText(text)) return err;
  if (wayland::Active()) return wayland::setClipboardText(text.c_str());
  return setClipboardText(text.c_str());
}

Natives platformNatives() {
  if (wayland::Active()) {
    return Natives{wayland::getChangeCount, wayland::getClipboardText, wayland::setClipboardText,
                   wayland::watchChanges};
  }
  startCounting();  // early, so that the first ticks need no trip to the loop
  return Natives{getChangeCount, getClipboardText, setClipboardText, watchChanges};
}

std::unique_ptr<Clipboard> newClipboard() { return std::make_unique<Watcher>(platformNatives()); }

}  // namespace clipboard
