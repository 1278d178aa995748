// SPDX-License-Identifier: Apache-2.0
// A Wayland clipboard owner for the tests, such as a password manager is:
// it offers a text under the usual text types plus any extra types with
// values of their own, through the compositor's data-control protocol (so it
// needs no focus), and serves them until another program takes the
// clipboard.
//
//   data_control_owner TEXT [TYPE=VALUE ...]
//
// Writes "ready" on stdout once the compositor has made it the clipboard's
// owner, then "send TYPE" for every type that a reader asked for; ends with
// status 0 when replaced, 1 on failure.
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "clipboard/data_control_protocol.h"

namespace {

namespace dc = clipboard::datacontrol;

struct Globals {
  std::uint32_t seat = 0, ext = 0, wlr = 0, wlrVersion = 0;
};

std::map<std::string, std::string> g_content;  // type -> bytes
bool g_cancelled = false;

void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  const std::string_view which(interface);
  if (which == wl_seat_interface.name && g->seat == 0) g->seat = name;
  if (which == dc::kExt.manager->name) g->ext = name;
  if (which == dc::kWlr.manager->name) {
    g->wlr = name;
    g->wlrVersion = version;
  }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {onGlobal, onGlobalRemove};

void onSend(void*, wl_proxy*, const char* type, std::int32_t fd) {
  std::printf("send %s\n", type);
  std::fflush(stdout);
  auto it = g_content.find(type);
  if (it != g_content.end()) {
    const std::string& bytes = it->second;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  close(fd);
}
void onCancelled(void*, wl_proxy*) { g_cancelled = true; }
const dc::SourceListener kSource = {onSend, onCancelled};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TEXT [TYPE=VALUE ...]\n", argv[0]);
    return 1;
  }
  for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}) g_content[type] = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const std::size_t eq = arg.find('=');
    if (eq == std::string_view::npos) return 1;
    g_content[std::string(arg.substr(0, eq))] = std::string(arg.substr(eq + 1));
  }

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "data_control_owner: no Wayland display\n");
    return 1;
  }
  Globals g;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &g);
  wl_display_roundtrip(display);
  const dc::Protocol& protocol = g.ext != 0 ? dc::kExt : dc::kWlr;
  const std::uint32_t managerName = g.ext != 0 ? g.ext : g.wlr;
  if (g.seat == 0 || managerName == 0) {
    std::fprintf(stderr, "data_control_owner: the compositor offers no data control\n");
    return 1;
  }
  auto* seat = static_cast<wl_seat*>(wl_registry_bind(registry, g.seat, &wl_seat_interface, 1));
  auto* manager = static_cast<wl_proxy*>(
      wl_registry_bind(registry, managerName, protocol.manager, g.ext != 0 ? 1 : std::min(g.wlrVersion, 2u)));
  wl_proxy* device = dc::GetDataDevice(protocol, manager, seat);
  wl_proxy* source = dc::CreateDataSource(protocol, manager);
  dc::AddListener(source, &kSource, nullptr);
  for (const auto& [type, bytes] : g_content) dc::Offer(source, type.c_str());
  dc::SetSelection(device, source);
  // The device's own announcements (offers of the content) are not listened
  // to: libwayland drops events of objects without a listener.
  wl_display_roundtrip(display);
  std::printf("ready\n");
  std::fflush(stdout);
  while (!g_cancelled) {
    if (wl_display_dispatch(display) < 0) return 1;
  }
  return 0;
}
