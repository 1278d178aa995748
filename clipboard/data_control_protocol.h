// SPDX-License-Identifier: Apache-2.0
// The two Wayland clipboard-manager protocols, ext-data-control-v1 and its
// predecessor zwlr-data-control-unstable-v1 (version 2), as libwayland-client
// needs them: the interface tables and one small wrapper per request. Both
// protocols have the same four interfaces with the same requests and events
// in the same order, so one set of wrappers and listeners serves either; a
// Protocol names the interfaces of one of them.
//
//   manager  create_data_source(new source), get_data_device(new device, seat), destroy
//   device   set_selection(source?), destroy, set_primary_selection(source?)
//            events: data_offer(new offer), selection(offer?), finished,
//                    primary_selection(offer?)
//   source   offer(mime type), destroy; events: send(mime type, fd), cancelled
//   offer    receive(mime type, fd), destroy; event: offer(mime type)
#pragma once

#include <wayland-client-core.h>

#include <cstdint>

struct wl_seat;

namespace clipboard::datacontrol {

struct Protocol {
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
  std::uint32_t version;  // the highest version that these tables describe
};

extern const Protocol kExt;  // ext_data_control_*_v1
extern const Protocol kWlr;  // zwlr_data_control_*_v1

// Listeners, in event order. Objects arrive as their proxies.
struct DeviceListener {
  // A new offer; its types follow as offer events, then a selection event names it.
  void (*dataOffer)(void* data, wl_proxy* device, wl_proxy* offer);
  // The clipboard's new content, or null when it was cleared.
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
  // The device is no longer valid: destroy it.
  void (*finished)(void* data, wl_proxy* device);
  void (*primarySelection)(void* data, wl_proxy* device, wl_proxy* offer);
};

struct SourceListener {
  // Someone reads our content as `mimeType`: write it to `fd` and close it.
  void (*send)(void* data, wl_proxy* source, const char* mimeType, std::int32_t fd);
  // The source is no longer the selection: destroy it.
  void (*cancelled)(void* data, wl_proxy* source);
};

struct OfferListener {
  void (*offer)(void* data, wl_proxy* offer, const char* mimeType);
};

template <typename Listener>
int AddListener(wl_proxy* proxy, const Listener* listener, void* data) {
  // libwayland calls the listener's members by the events' opcodes.
  return wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(listener)), data);
}

// manager
inline wl_proxy* CreateDataSource(const Protocol& p, wl_proxy* manager) {
  return wl_proxy_marshal_flags(manager, 0, p.source, wl_proxy_get_version(manager), 0, nullptr);
}
inline wl_proxy* GetDataDevice(const Protocol& p, wl_proxy* manager, wl_seat* seat) {
  return wl_proxy_marshal_flags(manager, 1, p.device, wl_proxy_get_version(manager), 0, nullptr, seat);
}
inline void DestroyManager(wl_proxy* manager) {
  wl_proxy_marshal_flags(manager, 2, nullptr, wl_proxy_get_version(manager), WL_MARSHAL_FLAG_DESTROY);
}

// device
inline void SetSelection(wl_proxy* device, wl_proxy* source) {
  wl_proxy_marshal_flags(device, 0, nullptr, wl_proxy_get_version(device), 0, source);
}
inline void DestroyDevice(wl_proxy* device) {
  wl_proxy_marshal_flags(device, 1, nullptr, wl_proxy_get_version(device), WL_MARSHAL_FLAG_DESTROY);
}

// source
inline void Offer(wl_proxy* source, const char* mimeType) {
  wl_proxy_marshal_flags(source, 0, nullptr, wl_proxy_get_version(source), 0, mimeType);
}
inline void DestroySource(wl_proxy* source) {
  wl_proxy_marshal_flags(source, 1, nullptr, wl_proxy_get_version(source), WL_MARSHAL_FLAG_DESTROY);
}

// offer
inline void Receive(wl_proxy* offer, const char* mimeType, std::int32_t fd) {
  wl_proxy_marshal_flags(offer, 0, nullptr, wl_proxy_get_version(offer), 0, mimeType, fd);
}
inline void DestroyOffer(wl_proxy* offer) {
  wl_proxy_marshal_flags(offer, 1, nullptr, wl_proxy_get_version(offer), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace clipboard::datacontrol
