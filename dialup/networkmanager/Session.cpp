#include "dialup/networkmanager/Session.h"

#include "dialup/networkmanager/Dial.h"
#include "dialup/networkmanager/RasErrors.h"

TNmSession::~TNmSession() {
  Dials.clear();
  Disconnect();
}

NMClient* TNmSession::Client() {
  if (client_ && g_dbus_connection_is_closed(nm_client_get_dbus_connection(client_))) Disconnect();
  if (!client_) Connect();
  if (client_ && !nm_client_get_nm_running(client_)) {
    RasFailure(ErrorServiceUnavailable, "no NetworkManager on the system bus");
    return nullptr;
  }
  return client_;
}

// A bus connection of the client's own, so that a new system bus (the address read again)
// gives a working client after the old bus has gone.
void TNmSession::Connect() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  GDBusConnection* bus = nullptr;
  if (address) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (bus) {
    client_ = static_cast<NMClient*>(
        g_initable_new(NM_TYPE_CLIENT, nullptr, &error, NM_CLIENT_DBUS_CONNECTION, bus, nullptr));
    g_object_unref(bus);
  }
  if (!client_) RasFailure(ErrorServiceUnavailable, std::string("system bus: ") + (error ? error->message : "none"));
  g_clear_error(&error);
}

void TNmSession::Disconnect() { g_clear_object(&client_); }

HRASCONN TNmSession::HandleOf(const std::string& activePath) {
  auto known = handles_.find(activePath);
  if (known != handles_.end()) return known->second;
  return handles_[activePath] = NewHandle();
}

std::string TNmSession::PathOf(HRASCONN handle) const {
  for (const auto& [path, known] : handles_)
    if (known == handle) return path;
  return "";
}

void TNmSession::Bind(HRASCONN handle, const std::string& activePath) { handles_[activePath] = handle; }
