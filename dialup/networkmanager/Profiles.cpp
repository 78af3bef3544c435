/*
 * Filters NetworkManager's cached profiles and active connections by their connection type against
 * a fixed table of dial-up link types. It also reads the user name and the password's storage
 * flags from the first credential setting a profile has. All of it reads libnm's cache except
 * Deactivate, which sends a request and flushes the bus. The returned pointers come from the
 * client's cache, and no reference is taken.
 */
#include "dialup/networkmanager/Profiles.h"

#include <cstring>

namespace {

// The link types of dial-up profiles, with their RAS device types.
struct TLinkType {
  // NetworkManager's setting name, compared with a profile's connection type.
  const char* ConnectionType;
  const char* DeviceType;
};

// Bluetooth maps to "modem", and both VPN and WireGuard map to "vpn"; Ethernet and Wi-Fi are
// absent, so they never match.
constexpr TLinkType LinkTypes[] = {
    {NM_SETTING_GSM_SETTING_NAME, "modem"},       {NM_SETTING_CDMA_SETTING_NAME, "modem"},
    {NM_SETTING_BLUETOOTH_SETTING_NAME, "modem"}, {NM_SETTING_PPPOE_SETTING_NAME, "PPPoE"},
    {NM_SETTING_ADSL_SETTING_NAME, "PPPoE"},      {NM_SETTING_VPN_SETTING_NAME, "vpn"},
    {NM_SETTING_WIREGUARD_SETTING_NAME, "vpn"},
};

const TLinkType* LinkTypeOf(const char* connectionType) {
  // A profile without a connection type is not a dial-up profile.
  if (!connectionType) return nullptr;
  for (const TLinkType& type : LinkTypes)
    if (std::strcmp(type.ConnectionType, connectionType) == 0) return &type;
  return nullptr;
}

// The settings that hold a user name and a password, with the user name's property; a
// Bluetooth DUN profile keeps them in its gsm or cdma setting.
struct TCredentials {
  const char* SettingName;
  const char* UserProperty;
};

// The first setting present wins. Bluetooth has no row, so a Bluetooth DUN profile is matched by
// its gsm or cdma setting.
constexpr TCredentials CredentialSettings[] = {
    {NM_SETTING_GSM_SETTING_NAME, NM_SETTING_GSM_USERNAME},
    {NM_SETTING_CDMA_SETTING_NAME, NM_SETTING_CDMA_USERNAME},
    {NM_SETTING_PPPOE_SETTING_NAME, NM_SETTING_PPPOE_USERNAME},
    {NM_SETTING_ADSL_SETTING_NAME, NM_SETTING_ADSL_USERNAME},
    {NM_SETTING_VPN_SETTING_NAME, NM_SETTING_VPN_USER_NAME},
};

// The secret that holds the password, in every setting above (a VPN secret item too).
constexpr const char* PasswordSecret = "password";

struct TCredentialSetting {
  NMSetting* Setting = nullptr;
  const char* UserProperty = nullptr;
};

TCredentialSetting CredentialSettingOf(NMConnection* profile) {
  for (const TCredentials& credentials : CredentialSettings)
    if (NMSetting* setting = nm_connection_get_setting_by_name(profile, credentials.SettingName))
      return {setting, credentials.UserProperty};
  // A profile with none of these settings, such as a WireGuard one, gets a null Setting.
  return {};
}

}  // namespace

std::vector<NMRemoteConnection*> DialupProfiles(NMClient* client) {
  std::vector<NMRemoteConnection*> profiles;
  const GPtrArray* connections = nm_client_get_connections(client);
  for (guint i = 0; connections && i < connections->len; ++i) {
    auto* profile = static_cast<NMRemoteConnection*>(g_ptr_array_index(connections, i));
    if (LinkTypeOf(nm_connection_get_connection_type(NM_CONNECTION(profile)))) profiles.push_back(profile);
  }
  return profiles;
}

NMRemoteConnection* FindDialupProfile(NMClient* client, const std::string& id) {
  for (NMRemoteConnection* profile : DialupProfiles(client)) {
    const char* profileId = nm_connection_get_id(NM_CONNECTION(profile));
    // The comparison is exact and case-sensitive; with duplicate ids, the first profile in
    // NetworkManager's order is returned.
    if (profileId && id == profileId) return profile;
  }
  return nullptr;
}

std::vector<NMActiveConnection*> ActiveDialupConnections(NMClient* client) {
  std::vector<NMActiveConnection*> active;
  const GPtrArray* connections = nm_client_get_active_connections(client);
  for (guint i = 0; connections && i < connections->len; ++i) {
    auto* connection = static_cast<NMActiveConnection*>(g_ptr_array_index(connections, i));
    if (LinkTypeOf(nm_active_connection_get_connection_type(connection)) &&
        nm_active_connection_get_state(connection) == NM_ACTIVE_CONNECTION_STATE_ACTIVATED)
      active.push_back(connection);
  }
  return active;
}

void Deactivate(NMClient* client, NMActiveConnection* connection) {
  // With no cancellable and no callback, the answer is never awaited.
  nm_client_deactivate_connection_async(client, connection, nullptr, nullptr, nullptr);
  g_dbus_connection_flush_sync(nm_client_get_dbus_connection(client), nullptr, nullptr);
}

std::string DeviceTypeOf(const char* connectionType) {
  const TLinkType* type = LinkTypeOf(connectionType);
  // A type that is not dial-up yields an empty string.
  return type ? type->DeviceType : "";
}

std::string Ipv4AddressOf(NMActiveConnection* connection) {
  NMIPConfig* config = nm_active_connection_get_ip4_config(connection);
  GPtrArray* addresses = config ? nm_ip_config_get_addresses(config) : nullptr;
  if (!addresses || addresses->len == 0) return "";
  const char* address = nm_ip_address_get_address(static_cast<NMIPAddress*>(g_ptr_array_index(addresses, 0)));
  return address ? address : "";
}

std::string StoredUserName(NMConnection* profile) {
  const TCredentialSetting credentials = CredentialSettingOf(profile);
  if (!credentials.Setting) return "";
  gchar* user = nullptr;
  // g_object_get returns a copy of the string, which is freed below.
  g_object_get(credentials.Setting, credentials.UserProperty, &user, nullptr);
  std::string text = user ? user : "";
  g_free(user);
  return text;
}

bool StoresPassword(NMConnection* profile) {
  const TCredentialSetting credentials = CredentialSettingOf(profile);
  NMSettingSecretFlags flags = NM_SETTING_SECRET_FLAG_NONE;
  // Any flag set, such as AGENT_OWNED or NOT_SAVED, gives false, as does a missing setting or
  // secret.
  return credentials.Setting && nm_setting_get_secret_flags(credentials.Setting, PasswordSecret, &flags, nullptr) &&
         flags == NM_SETTING_SECRET_FLAG_NONE;
}
