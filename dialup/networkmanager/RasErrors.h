// The provider's RAS error numbers, their texts, and how NetworkManager's failures map
// onto them.
//
// A text may carry a detail of the failure that last gave its number (NetworkManager's
// reason, the profile's name): RasGetErrorStringA knows only the number, so the detail
// is kept here, in this process's memory, until the number's next failure replaces it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "dialup/ProviderRecords.h"
#include "dialup/networkmanager/Libnm.h"

constexpr uint32_t ErrorAccessDenied = 5;
constexpr uint32_t ErrorDisconnection = 628;
constexpr uint32_t ErrorUserDisconnection = 631;
constexpr uint32_t ErrorPortNotAvailable = 633;
constexpr uint32_t ErrorUnknown = 635;
constexpr uint32_t ErrorRequestTimeout = 638;
constexpr uint32_t ErrorAuthenticationFailure = 691;
constexpr uint32_t ErrorServiceUnavailable = 711;  // NetworkManager is not running or not reachable
constexpr uint32_t ErrorNoAddresses = 720;

// The number's text, with the detail of its last failure; nothing for a number the
// provider never gives.
std::optional<std::string> RasErrorText(uint32_t number);
// Gives the number and keeps the detail for its text.
uint32_t RasFailure(uint32_t number, const std::string& detail);

// The failure of an active connection that ended with NetworkManager's state reason.
uint32_t DeactivationFailure(NMActiveConnectionStateReason reason);
// The failure of a refused NetworkManager request (activation, settings update).
uint32_t RequestFailure(const GError* error);
