// SPDX-License-Identifier: Apache-2.0
// For tests: a session-bus connection of the test's own, separate from the
// process's shared one, so the test talks to the code under test the way
// another program on the bus (a panel, a notification server's client) would.
#pragma once

#include <gio/gio.h>

#include <string>

namespace pelkora::test_support {

// A new connection to the session bus, or null with `error` set.
inline GDBusConnection* OpenOwnSessionConnection(std::string& error) {
  GError* gerror = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
  GDBusConnection* conn = nullptr;
  if (address != nullptr) {
    conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &gerror);
    g_free(address);
  }
  if (conn == nullptr) error = gerror != nullptr ? gerror->message : "no session bus";
  g_clear_error(&gerror);
  return conn;
}

}  // namespace pelkora::test_support
