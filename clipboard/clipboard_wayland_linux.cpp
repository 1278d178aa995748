// SPDX-License-Identifier: Apache-2.0
#include "clipboard/clipboard_wayland_linux.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/data_control_protocol.h"
#include "clipboard/privacy.h"
#include "clipboard/text_offer.h"
#include "common/glib_loop.h"

namespace clipboard::wayland {
namespace {

using namespace std::chrono_literals;
using Protocol = datacontrol::Protocol;

// The same bounds as the toolkit's clipboard: how long the loop may take to
// start our work, and how long the clipboard's owner may take to hand over
// its content (several MB come in pieces).
constexpr std::chrono::milliseconds kLoopTimeout = 1s;
constexpr std::chrono::milliseconds kReplyTimeout = 10s;

struct Global {
  std::uint32_t name = 0;
  std::uint32_t version = 0;
};

// Our text being handed to a reader.
struct Outgoing {
  int fd = -1;
  std::shared_ptr<const std::string> text;
  std::size_t written = 0;
  guint writable = 0;  // the fd watch while it waits
  guint timer = 0;     // the bound on the whole hand-over
};

// Everything Wayland, touched only on the thread that probed the compositor
// and then runs the loop.
struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  Global seatGlobal, extGlobal, wlrGlobal;

  const Protocol* protocol = nullptr;
  wl_seat* seat = nullptr;
  wl_proxy* manager = nullptr;
  wl_proxy* device = nullptr;
  std::map<wl_proxy*, std::vector<std::string>> offers;             // announced, with their types
  wl_proxy* selection = nullptr;                                    // the clipboard's offer; null when empty
  std::map<wl_proxy*, std::shared_ptr<const std::string>> sources;  // our own content

  GSource* source = nullptr;
  bool reading = false;  // between wl_display_prepare_read and its read or cancel
  bool broken = false;
};

Connection& connection() {
  static auto* c = new Connection;  // never destroyed: the loop may dispatch to the end
  return *c;
}

std::atomic<bool> g_active{false};
std::atomic<std::int64_t> g_changes{0};

void lose(const char* why) {
  Connection& c = connection();
  if (c.broken) return;
  c.broken = true;
  g_active.store(false, std::memory_order_release);
  std::fprintf(stderr, "pelkora: %s: copies are no longer seen\n", why);
}

// --- registry ---------------------------------------------------------------

void onGlobal(void*, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  Connection& c = connection();
  const std::string_view which(interface);
  Global* slot = nullptr;
  if (which == wl_seat_interface.name) {
    slot = &c.seatGlobal;  // the first seat: the user's
    if (slot->name != 0) return;
  } else if (which == datacontrol::kExt.manager->name) {
    slot = &c.extGlobal;
  } else if (which == datacontrol::kWlr.manager->name) {
    slot = &c.wlrGlobal;
  }
  if (slot != nullptr) *slot = Global{name, version};
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

// --- offers ---------------------------------------------------------------

void onOfferType(void*, wl_proxy* offer, const char* mimeType) {
  Connection& c = connection();
  auto it = c.offers.find(offer);
  if (it != c.offers.end()) it->second.emplace_back(mimeType);
}

const datacontrol::OfferListener kOfferListener = {onOfferType};

void dropOffer(wl_proxy* offer) {
  if (offer == nullptr) return;
  Connection& c = connection();
  c.offers.erase(offer);
  datacontrol::DestroyOffer(offer);
}

void onDataOffer(void*, wl_proxy*, wl_proxy* offer) {
  connection().offers[offer] = {};
  datacontrol::AddListener(offer, &kOfferListener, nullptr);
}

ChangeListeners& selectionListeners() {
  static auto* listeners = new ChangeListeners;  // never destroyed: the loop may notify to the end
  return *listeners;
}

void onSelection(void*, wl_proxy*, wl_proxy* offer) {
  Connection& c = connection();
  if (c.selection != offer) dropOffer(c.selection);
  c.selection = offer;
  g_changes.fetch_add(1, std::memory_order_relaxed);
  selectionListeners().Notify();  // the listeners only note it: the loop is not held up
}

void onFinished(void*, wl_proxy* device) {
  Connection& c = connection();
  datacontrol::DestroyDevice(device);
  c.device = nullptr;
  lose("the compositor ended the clipboard watch");
}

// The primary selection (select-to-paste) is not the clipboard.
void onPrimarySelection(void*, wl_proxy*, wl_proxy* offer) { dropOffer(offer); }

const datacontrol::DeviceListener kDeviceListener = {onDataOffer, onSelection, onFinished, onPrimarySelection};

// --- our own content --------------------------------------------------------

void endOutgoing(Outgoing* out) {
  if (out->writable != 0) g_source_remove(out->writable);
  if (out->timer != 0) g_source_remove(out->timer);
  close(out->fd);
  delete out;
}

// Writes what the pipe takes now. True once the hand-over has ended, done or
// failed.
bool writeSome(Outgoing* out) {
  while (out->written < out->text->size()) {
    const ssize_t n = write(out->fd, out->text->data() + out->written, out->text->size() - out->written);
    if (n > 0) {
      out->written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return !(n < 0 && errno == EAGAIN);  // a reader that went away ends it
    }
  }
  return true;
}

gboolean onWritable(gint, GIOCondition, gpointer data) {
  auto* out = static_cast<Outgoing*>(data);
  if (!writeSome(out)) return G_SOURCE_CONTINUE;
  out->writable = 0;  // removed by returning
  endOutgoing(out);
  return G_SOURCE_REMOVE;
}

gboolean onOutgoingTimeout(gpointer data) {
  auto* out = static_cast<Outgoing*>(data);
  out->timer = 0;    // removed by returning
  endOutgoing(out);  // a reader that stopped reading gets no more
  return G_SOURCE_REMOVE;
}

void onSend(void*, wl_proxy* source, const char*, std::int32_t fd) {
  Connection& c = connection();
  auto it = c.sources.find(source);
  // Every type we offer carries the same UTF-8 text.
  auto* out = new Outgoing{fd, it != c.sources.end() ? it->second : std::make_shared<const std::string>()};
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);  // the loop never waits on a reader
  if (writeSome(out)) {
    endOutgoing(out);
    return;
  }
  out->writable = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP), onWritable, out);
  out->timer = g_timeout_add(static_cast<guint>(kReplyTimeout.count()), onOutgoingTimeout, out);
}

void onCancelled(void*, wl_proxy* source) {
  connection().sources.erase(source);
  datacontrol::DestroySource(source);
}

const datacontrol::SourceListener kSourceListener = {onSend, onCancelled};

// --- the loop ----------------------------------------------------------------

// Reads and dispatches our connection's events within the default main
// context, the way the toolkit does it for its own: prepare a read before the
// context polls, read what came in after it.
struct EventSource {
  GSource base;
  gpointer fdTag;
};

gboolean prepareEvents(GSource*, gint* timeout) {
  Connection& c = connection();
  *timeout = -1;
  if (c.broken) return TRUE;  // dispatch removes us
  if (c.reading) return FALSE;
  if (wl_display_prepare_read(c.display) != 0) return TRUE;  // events are queued already
  c.reading = true;
  if (wl_display_flush(c.display) < 0 && errno != EAGAIN) lose("lost the connection to the Wayland compositor");
  return FALSE;
}

gboolean checkEvents(GSource* base) {
  Connection& c = connection();
  auto* source = reinterpret_cast<EventSource*>(base);
  const GIOCondition ready = g_source_query_unix_fd(base, source->fdTag);
  if (c.reading) {
    c.reading = false;
    if ((ready & G_IO_IN) != 0) {
      if (wl_display_read_events(c.display) < 0) lose("lost the connection to the Wayland compositor");
    } else {
      wl_display_cancel_read(c.display);
    }
  }
  if ((ready & (G_IO_ERR | G_IO_HUP)) != 0) lose("the Wayland compositor closed the connection");
  return ready != 0 || c.broken;
}

gboolean dispatchEvents(GSource*, GSourceFunc, gpointer) {
  Connection& c = connection();
  if (!c.broken && wl_display_dispatch_pending(c.display) < 0) {
    lose("lost the connection to the Wayland compositor");
  }
  if (c.broken) {
    c.source = nullptr;
    return G_SOURCE_REMOVE;  // the connection stays open and unused: other code may still hold its
                             // objects
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kEventFuncs = {prepareEvents, checkEvents, dispatchEvents, nullptr, nullptr, nullptr};

void attachToLoop() {
  Connection& c = connection();
  GSource* base = g_source_new(&kEventFuncs, sizeof(EventSource));
  auto* source = reinterpret_cast<EventSource*>(base);
  source->fdTag = g_source_add_unix_fd(base, wl_display_get_fd(c.display),
                                       static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP));
  g_source_set_priority(base, G_PRIORITY_DEFAULT);
  g_source_attach(base, g_main_context_default());
  g_source_unref(base);  // the context holds it
  c.source = base;
}

// --- reading -------------------------------------------------------------

// What the clipboard offered when we looked.
struct Snapshot {
  bool loopAnswered = false;
  bool hasOffer = false;
  std::int64_t changes = 0;
  std::vector<std::string> types;
};

Snapshot look() {
  Snapshot s;
  s.loopAnswered = pelkora::RunOnLoop(
      [&] {
        Connection& c = connection();
        s.changes = g_changes.load(std::memory_order_relaxed);
        if (!g_active.load(std::memory_order_acquire) || c.selection == nullptr) return;
        s.hasOffer = true;
        s.types = c.offers[c.selection];
      },
      kLoopTimeout);
  return s;
}

// Asks the offer that was the clipboard at `changes` for its content as
// `type`; the fd to read it from, or -1 when the clipboard has changed since.
int receive(const std::string& type, std::int64_t changes) {
  int fd = -1;
  pelkora::RunOnLoop(
      [&] {
        Connection& c = connection();
        if (!g_active.load(std::memory_order_acquire) || c.selection == nullptr ||
            g_changes.load(std::memory_order_relaxed) != changes) {
          return;
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        datacontrol::Receive(c.selection, type.c_str(), ends[1]);  // sends a copy of the fd
        close(ends[1]);
        wl_display_flush(c.display);
        fd = ends[0];
      },
      kLoopTimeout);
  return fd;
}

// Reads `fd` to its end and closes it; nothing when the deadline passes first.
std::optional<std::string> readAll(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) {
      close(fd);
      return bytes;
    }
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  close(fd);
  return std::nullopt;
}

std::optional<std::string> fetch(const std::string& type, std::int64_t changes,
                                 std::chrono::steady_clock::time_point deadline) {
  const int fd = receive(type, changes);
  if (fd < 0) return std::nullopt;
  return readAll(fd, deadline);
}

}  // namespace

void ProbeCompositor(SessionFacts& facts) {
  Connection& c = connection();
  if (c.display == nullptr) c.display = wl_display_connect(nullptr);
  if (c.display == nullptr) return;
  if (c.registry == nullptr) {
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &kRegistryListener, nullptr);
    if (wl_display_roundtrip(c.display) < 0) {
      ForgetCompositor();
      return;
    }
  }
  facts.waylandDisplay = true;
  facts.seat = c.seatGlobal.name != 0;
  facts.extDataControl = c.extGlobal.name != 0;
  facts.wlrDataControl = c.wlrGlobal.name != 0;
}

bool UseDataControl(Route route) {
  Connection& c = connection();
  if (c.registry == nullptr || c.seatGlobal.name == 0 || c.source != nullptr) return false;
  const bool ext = route == Route::kDataControlExt;
  if (!ext && route != Route::kDataControlWlr) return false;
  const Global& global = ext ? c.extGlobal : c.wlrGlobal;
  if (global.name == 0) return false;
  c.protocol = ext ? &datacontrol::kExt : &datacontrol::kWlr;

  c.seat = static_cast<wl_seat*>(wl_registry_bind(c.registry, c.seatGlobal.name, &wl_seat_interface, 1));
  c.manager = static_cast<wl_proxy*>(
      wl_registry_bind(c.registry, global.name, c.protocol->manager, std::min(global.version, c.protocol->version)));
  c.device = datacontrol::GetDataDevice(*c.protocol, c.manager, c.seat);
  datacontrol::AddListener(c.device, &kDeviceListener, nullptr);
  // The device announces the clipboard's content at once: wait for it, so the
  // watcher's baseline is the real one.
  g_active.store(true, std::memory_order_release);
  if (wl_display_roundtrip(c.display) < 0 || c.broken) {
    g_active.store(false, std::memory_order_release);
    ForgetCompositor();
    return false;
  }
  attachToLoop();
  return true;
}

void ForgetCompositor() {
  Connection& c = connection();
  if (c.source != nullptr || c.display == nullptr) return;  // in use by the loop
  g_active.store(false, std::memory_order_release);
  for (auto& [offer, types] : c.offers) wl_proxy_destroy(offer);
  if (c.device != nullptr) wl_proxy_destroy(c.device);
  if (c.manager != nullptr) wl_proxy_destroy(c.manager);
  if (c.seat != nullptr) wl_seat_destroy(c.seat);
  if (c.registry != nullptr) wl_registry_destroy(c.registry);
  wl_display_disconnect(c.display);
  Connection fresh;
  std::swap(c, fresh);
}

bool Active() { return g_active.load(std::memory_order_acquire); }

std::int64_t getChangeCount() { return g_changes.load(std::memory_order_relaxed); }

ChangeWatch watchChanges(std::function<void()> changed) { return selectionListeners().Add(std::move(changed)); }

char* getClipboardText() {
  if (!Active() || g_main_context_is_owner(g_main_context_default())) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  const Snapshot offer = look();
  if (!offer.loopAnswered || !offer.hasOffer) return nullptr;
  const auto has = [&](std::string_view type) {
    return std::find(offer.types.begin(), offer.types.end(), type) != offer.types.end();
  };
  if (has(kPasswordManagerHintTarget)) {
    const std::optional<std::string> hint = fetch(kPasswordManagerHintTarget, offer.changes, deadline);
    if (!hint || IsSecretHint(*hint)) return nullptr;  // a hint we cannot read is taken as a secret
  }
  const std::optional<std::string> type = PickTextType(offer.types);
  if (!type) return nullptr;  // not text: an image
  const std::optional<std::string> bytes = fetch(*type, offer.changes, deadline);
  // Bytes that arrive after the clipboard changed may be the new owner's,
  // whose types were never checked: drop them; the next tick reads again.
  if (!bytes || g_changes.load(std::memory_order_relaxed) != offer.changes) return nullptr;
  return strdup(DecodeText(*type, *bytes).c_str());
}

pelkora::Error setClipboardText(const char* text) {
  bool set = false;
  const bool taken = pelkora::RunOnLoop(
      [&] {
        Connection& c = connection();
        if (!g_active.load(std::memory_order_acquire) || c.device == nullptr) return;
        wl_proxy* source = datacontrol::CreateDataSource(*c.protocol, c.manager);
        datacontrol::AddListener(source, &kSourceListener, nullptr);
        for (const char* type : kOfferedTextTypes) datacontrol::Offer(source, type);
        c.sources[source] = std::make_shared<const std::string>(text);
        // The source we replace hears `cancelled` and goes then.
        datacontrol::SetSelection(c.device, source);
        wl_display_flush(c.display);
        set = true;
      },
      kLoopTimeout);
  if (!taken) return pelkora::Error::Make("the desktop's event loop did not take the clipboard text in time");
  if (!set) return pelkora::Error::Make("the connection to the Wayland compositor is gone");
  return {};
}

}  // namespace clipboard::wayland
