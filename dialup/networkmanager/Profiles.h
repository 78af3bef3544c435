// NetworkManager's connection profiles as the phone book: the profiles of the link types
// a dial-up service keeps, named by their id, and their active connections.
//
// Ethernet and Wi-Fi profiles are no entries, and their active connections are never
// dial-up connections: a wired link that is up must not pass for the dial-up link.
#pragma once
#include <string>
#include <vector>

#include "dialup/networkmanager/Libnm.h"

// The dial-up profiles, in NetworkManager's order.
std::vector<NMRemoteConnection*> DialupProfiles(NMClient* client);
// The dial-up profile with exactly this id; nullptr when there is none.
NMRemoteConnection* FindDialupProfile(NMClient* client, const std::string& id);
// The active connections of dial-up profiles that are up (activated).
std::vector<NMActiveConnection*> ActiveDialupConnections(NMClient* client);

// Asks NetworkManager to take the active connection down. The request has left the
// process when this returns, so that a program that ends next still has it carried out;
// writing to the bus's socket waits for no answer.
void Deactivate(NMClient* client, NMActiveConnection* connection);

// The RAS device type of a dial-up profile's link type ("modem", "vpn", ...).
std::string DeviceTypeOf(const char* connectionType);
// The first IPv4 address of an active connection; empty while it has none.
std::string Ipv4AddressOf(NMActiveConnection* connection);

// The user name the profile holds.
std::string StoredUserName(NMConnection* profile);
// Whether NetworkManager keeps the profile's password itself (it needs no one to ask).
bool StoresPassword(NMConnection* profile);
