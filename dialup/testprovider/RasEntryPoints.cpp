// The test provider's entry points: the phone book, the connections and the dial of the
// scenario (Scenario.h). Each call is logged, with the arguments a test checks.
#include <algorithm>
#include <cstring>
#include <string>

#include "dialup/ProviderRecords.h"
#include "dialup/RasProvider.h"
#include "dialup/testprovider/DialSimulation.h"
#include "dialup/testprovider/Scenario.h"

namespace {

// A single simulation shared by all dials; a new RasDialA replaces the one running.
TDialSimulation dial;

// A valid array of records filled in the enumeration style.
template <class Record, class Item, class Fill>
uint32_t EnumerateChecked(const std::vector<Item>& items, Record* records, uint32_t* size, uint32_t* count, Fill fill) {
  // A failed ValidEnumeration gives ErrorInvalidSize before anything is written to the records.
  if (!ValidEnumeration(records, size, count)) return ErrorInvalidSize;
  return Enumerate(items, records, size, count, fill);
}

}  // namespace

extern "C" {

uint32_t RasEnumEntriesA(const char*, const char*, RASENTRYNAMEA* lpRasEntryName, uint32_t* lpcb,
                         uint32_t* lpcEntries) {
  // The scenario is read again on every call, so a test can change the file between calls.
  const TScenario scenario = TScenario::Load();
  scenario.Log("RasEnumEntriesA");
  return EnumerateChecked(scenario.Entries, lpRasEntryName, lpcb, lpcEntries,
                   [](RASENTRYNAMEA& entry, const std::string& name) { SetFieldText(entry.szEntryName, name); });
}

uint32_t RasEnumConnectionsA(RASCONNA* lpRasConn, uint32_t* lpcb, uint32_t* lpcConnections) {
  const TScenario scenario = TScenario::Load();
  scenario.Log("RasEnumConnectionsA");
  return EnumerateChecked(scenario.Connections, lpRasConn, lpcb, lpcConnections,
                   [](RASCONNA& record, const TConnection& connection) {
                     record.hrasconn = connection.Handle;
                     SetFieldText(record.szEntryName, connection.EntryName);
                     SetFieldText(record.szDeviceType, "modem");
                   });
}

uint32_t RasGetProjectionInfoA(HRASCONN hrasconn, uint32_t projection, void* lpProjection, uint32_t* lpcb) {
  const TScenario scenario = TScenario::Load();
  scenario.Log("RasGetProjectionInfoA " + std::to_string(hrasconn));
  auto* info = static_cast<RASPPPIPA*>(lpProjection);
  // Bad arguments are reported before a bad size, and both before the scenario's errors.
  if (projection != RASP_PppIp || !info || !lpcb) return ErrorInvalidParameter;
  if (*lpcb < sizeof(RASPPPIPA) || info->dwSize != sizeof(RASPPPIPA)) return ErrorInvalidSize;
  // A projection error set for this handle overrides the handle's real connection, even one that
  // exists.
  if (auto error = scenario.ProjectionErrors.find(hrasconn); error != scenario.ProjectionErrors.end())
    return error->second;
  auto connection = std::find_if(scenario.Connections.begin(), scenario.Connections.end(),
                                 [&](const TConnection& c) { return c.Handle == hrasconn; });
  if (connection == scenario.Connections.end()) return ErrorInvalidHandle;
  info->dwError = 0;
  SetFieldText(info->szIpAddress, connection->IpAddress);
  return 0;
}

uint32_t RasGetEntryDialParamsA(const char*, RASDIALPARAMSA* lpRasDialParams, int32_t* lpfPassword) {
  const TScenario scenario = TScenario::Load();
  // An invalid structure is rejected before logging, so such calls leave no log line.
  if (!lpRasDialParams || !lpfPassword || lpRasDialParams->dwSize != sizeof(RASDIALPARAMSA)) return ErrorInvalidSize;
  const std::string entry = FieldText(lpRasDialParams->szEntryName);
  scenario.Log("RasGetEntryDialParamsA " + entry);
  // A configured error wins over the entry check, so it is returned even for unknown entries.
  if (scenario.DialParamsError != 0) return scenario.DialParamsError;
  if (!scenario.HasEntry(entry)) return ErrorCannotFindPhonebookEntry;
  SetFieldText(lpRasDialParams->szPhoneNumber, "555-0100");
  SetFieldText(lpRasDialParams->szUserName, "stored-user");
  SetFieldText(lpRasDialParams->szPassword, "stored-password");
  *lpfPassword = 1;
  return 0;
}

uint32_t RasSetEntryDialParamsA(const char*, RASDIALPARAMSA* lpRasDialParams, int32_t) {
  const TScenario scenario = TScenario::Load();
  if (!lpRasDialParams || lpRasDialParams->dwSize != sizeof(RASDIALPARAMSA)) return ErrorInvalidSize;
  scenario.Log("RasSetEntryDialParamsA " + FieldText(lpRasDialParams->szEntryName));
  return 0;
}

uint32_t RasDialA(void*, const char*, RASDIALPARAMSA* lpRasDialParams, uint32_t dwNotifierType, void* lpvNotifier,
                  HRASCONN* lphRasConn) {
  const TScenario scenario = TScenario::Load();
  if (!lpRasDialParams || lpRasDialParams->dwSize != sizeof(RASDIALPARAMSA)) return ErrorInvalidSize;
  const auto* notifier = static_cast<const RASNOTIFYWINDOW*>(lpvNotifier);
  if (dwNotifierType != RASNOTIFIER_WINDOW || !notifier || notifier->dwSize != sizeof(RASNOTIFYWINDOW) ||
      !notifier->lpfnPostMessage || !lphRasConn)
    return ErrorInvalidParameter;
  scenario.Log("RasDialA entry=" + FieldText(lpRasDialParams->szEntryName) +
               " phone=" + FieldText(lpRasDialParams->szPhoneNumber) +
               " user=" + FieldText(lpRasDialParams->szUserName) +
               " password=" + FieldText(lpRasDialParams->szPassword));
  *lphRasConn = scenario.DialHandle;
  if (scenario.DialError != 0) return scenario.DialError;
  // Posts the scenario's notices to the caller's notifier from a helper thread after the call
  // returns.
  dial.Start(scenario.DialHandle, *notifier, scenario.Notices, scenario.NoticeDelayMs);
  return 0;
}

uint32_t RasHangUpA(HRASCONN hrasconn) {
  TScenario::Load().Log("RasHangUpA " + std::to_string(hrasconn));
  // Stops the simulation only when the handle matches the running dial; other handles are just
  // logged.
  dial.HangUp(hrasconn);
  // Only -1 is refused; any other handle succeeds, whether or not it was dialed.
  return hrasconn == -1 ? ErrorInvalidHandle : 0;
}

uint32_t RasGetErrorStringA(uint32_t uErrorValue, char* lpszErrorString, uint32_t cBufSize) {
  const TScenario scenario = TScenario::Load();
  scenario.Log("RasGetErrorStringA " + std::to_string(uErrorValue));
  auto text = scenario.ErrorTexts.find(uErrorValue);
  // A number with no scenario text is treated as an invalid parameter, like a missing buffer.
  if (!lpszErrorString || cBufSize == 0 || text == scenario.ErrorTexts.end()) return ErrorInvalidParameter;
  CopyText(text->second, lpszErrorString, cBufSize);
  return 0;
}

int32_t RasLoadStringA(uint32_t uID, char* lpBuffer, int32_t cchBufferMax) {
  const TScenario scenario = TScenario::Load();
  // A null buffer or non-positive size returns 0 without copying.
  if (!lpBuffer || cchBufferMax <= 0) return 0;
  auto text = scenario.StateTexts.find(uID);
  // An unknown ID copies an empty string, and the call returns what CopyText returns.
  return static_cast<int32_t>(CopyText(text == scenario.StateTexts.end() ? "" : text->second, lpBuffer,
                                       static_cast<size_t>(cchBufferMax)));
}

}  // extern "C"
