/*
 * Keeps the provider's RAS error texts and turns NetworkManager failures into those numbers.
 * DeactivationFailure and RequestFailure each pick a number from a reason or a GError, and pass it
 * to RasFailure with a detail string. RasFailure stores that detail under the number in a map
 * shared by all threads and guarded by one mutex. RasErrorText then looks the number up in
 * ErrorTexts and adds the stored detail in parentheses. A detail stays until the same number fails
 * again.
 */
#include "dialup/networkmanager/RasErrors.h"

#include <map>
#include <mutex>

namespace {

// One row of the text table; RasErrorText searches the rows in order, so a number listed twice
// would always get its first text.
struct TErrorText {
  uint32_t Number;
  const char* Text;
};

constexpr TErrorText ErrorTexts[] = {
    {ErrorAccessDenied, "NetworkManager refused to activate the connection profile"},
    {ErrorInvalidHandle, "The connection handle is not valid"},
    {ErrorInvalidParameter, "A parameter is not valid"},
    {ErrorBufferTooSmall, "The buffer is too small"},
    {ErrorCannotFindPhonebookEntry, "No dial-up connection profile of that name in NetworkManager"},
    {ErrorDisconnection, "The connection was closed"},
    {ErrorUserDisconnection, "The connection was ended by the user"},
    {ErrorInvalidSize, "The structure size is not valid"},
    {ErrorPortNotAvailable, "The device or service of the connection is not available"},
    {ErrorUnknown, "The connection could not be activated"},
    {ErrorRequestTimeout, "The connection did not come up in time"},
    {ErrorAuthenticationFailure, "The user name or password was not accepted"},
    {ErrorServiceUnavailable, "NetworkManager is not running or cannot be reached"},
    {ErrorNoAddresses, "The connection could not configure its IP addresses"},
};

// NetworkManager's reasons for an active connection's end, and the failure each gives.
struct TReasonFailure {
  NMActiveConnectionStateReason Reason;
  uint32_t Number;
  const char* Text;
};

// Several reasons share one number, so only the detail text tells them apart once a number is
// reported.
constexpr TReasonFailure ReasonFailures[] = {
    {NM_ACTIVE_CONNECTION_STATE_REASON_UNKNOWN, ErrorUnknown, "unknown reason"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_NONE, ErrorDisconnection, "no reason given"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_USER_DISCONNECTED, ErrorUserDisconnection, "disconnected by the user"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_DISCONNECTED, ErrorDisconnection, "the device was disconnected"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_STOPPED, ErrorDisconnection, "the VPN service stopped"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_IP_CONFIG_INVALID, ErrorNoAddresses, "the IP configuration was invalid"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_CONNECT_TIMEOUT, ErrorRequestTimeout, "the connection attempt timed out"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_START_TIMEOUT, ErrorRequestTimeout,
     "the VPN service did not start in time"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_SERVICE_START_FAILED, ErrorPortNotAvailable, "the VPN service failed to start"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_NO_SECRETS, ErrorAuthenticationFailure, "no valid secrets"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_LOGIN_FAILED, ErrorAuthenticationFailure, "the login failed"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_CONNECTION_REMOVED, ErrorCannotFindPhonebookEntry,
     "the connection profile was removed"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_DEPENDENCY_FAILED, ErrorPortNotAvailable, "a connection it depends on failed"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_REALIZE_FAILED, ErrorPortNotAvailable, "the device could not be created"},
    {NM_ACTIVE_CONNECTION_STATE_REASON_DEVICE_REMOVED, ErrorDisconnection, "the device was removed"},
};

std::mutex detailsMutex;  // the entry points run on the caller's thread, the dials on the provider's
// Holds at most one detail per number, the latest. A number with no failure yet has no entry and
// gets its plain text.
std::map<uint32_t, std::string> details;

}  // namespace

// Example: after DeactivationFailure with the login-failed reason,
// RasErrorText(ErrorAuthenticationFailure) gives "The user name or password was not accepted
// (NetworkManager: the login failed)". A number missing from ErrorTexts gives nullopt even when a
// detail was stored for it.
std::optional<std::string> RasErrorText(uint32_t number) {
  for (const TErrorText& entry : ErrorTexts) {
    if (entry.Number != number) continue;
    std::lock_guard lock(detailsMutex);
    auto detail = details.find(number);
    return detail == details.end() ? std::string(entry.Text) : std::string(entry.Text) + " (" + detail->second + ")";
  }
  return std::nullopt;
}

// Overwrites any earlier detail for the number and returns the number unchanged, so callers can
// write return RasFailure(...).
uint32_t RasFailure(uint32_t number, const std::string& detail) {
  std::lock_guard lock(detailsMutex);
  details[number] = detail;
  return number;
}

uint32_t DeactivationFailure(NMActiveConnectionStateReason reason) {
  for (const TReasonFailure& entry : ReasonFailures)
    if (entry.Reason == reason) return RasFailure(entry.Number, std::string("NetworkManager: ") + entry.Text);
  // A reason missing from the table still gets a text, built from the reason's number.
  return RasFailure(ErrorUnknown, "NetworkManager: reason " + std::to_string(reason));
}

uint32_t RequestFailure(const GError* error) {
  // A null error counts as no reply at all and maps to ErrorServiceUnavailable.
  const std::string detail = std::string("NetworkManager: ") + (error ? error->message : "no reply");
  if (!error) return RasFailure(ErrorServiceUnavailable, detail);
  // Checks run from the most specific meaning to the least. Permission refusals from the manager,
  // the settings service or the bus itself all become access denied.
  if (g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_PERMISSION_DENIED) ||
      g_error_matches(error, NM_SETTINGS_ERROR, NM_SETTINGS_ERROR_PERMISSION_DENIED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED))
    return RasFailure(ErrorAccessDenied, detail);
  if (g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_UNKNOWN_CONNECTION))
    return RasFailure(ErrorCannotFindPhonebookEntry, detail);
  if (g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_CONNECTION_NOT_AVAILABLE) ||
      g_error_matches(error, NM_MANAGER_ERROR, NM_MANAGER_ERROR_UNKNOWN_DEVICE))
    return RasFailure(ErrorPortNotAvailable, detail);
  // Errors showing the bus or the service cannot be reached. Anything not matched above falls
  // through to ErrorUnknown with the message kept as detail.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
    return RasFailure(ErrorServiceUnavailable, detail);
  return RasFailure(ErrorUnknown, detail);
}
