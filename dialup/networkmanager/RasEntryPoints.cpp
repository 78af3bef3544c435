// The provider's entry points (dialup/RasProvider.h) on NetworkManager: its dial-up
// connection profiles are the phone book's entries, their active connections the
// connections. Each entry point checks its arguments on the caller's thread, hands the
// NetworkManager work to the provider's thread (NmThread.h) as copies, and fills the
// caller's structures with the answer.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "dialup/ProviderRecords.h"
#include "dialup/RasProvider.h"
#include "dialup/networkmanager/Dial.h"
#include "dialup/networkmanager/NmThread.h"
#include "dialup/networkmanager/Profiles.h"
#include "dialup/networkmanager/RasErrors.h"

namespace {

// A RAS result and what the work found.
template <class T>
struct TAnswer {
  uint32_t Error = 0;
  T Value{};
};

// The answer to a request, given by its work on the provider's thread, at once or later.
template <class T>
using TReply = std::function<void(TAnswer<T>)>;

// Runs the work on the provider's thread with the running NetworkManager's client, and
// waits at most `limit` for its reply.
template <class T>
TAnswer<T> AwaitNetworkManager(std::function<void(TNmSession&, NMClient*, TReply<T>)> work,
                               std::chrono::milliseconds limit) {
  auto answer = std::make_shared<std::promise<TAnswer<T>>>();
  std::future<TAnswer<T>> result = answer->get_future();
  TNmThread::Instance().Invoke([answer, work = std::move(work)](TNmSession& session) {
    session.WithClient([answer, work, &session](NMClient* client) {
      TReply<T> reply = [answer](TAnswer<T> value) { answer->set_value(std::move(value)); };
      if (client)
        work(session, client, reply);
      else
        reply({ErrorServiceUnavailable, {}});
    });
  });
  if (result.wait_for(limit) == std::future_status::ready) return result.get();
  return {RasFailure(ErrorServiceUnavailable, "no answer in time"), {}};
}

// The session serves every request within its ConnectWait; this margin only bounds the
// caller's wait should the thread not run at all.
constexpr std::chrono::milliseconds AnswerMargin{300};

// Runs the work, which answers at once, on the provider's thread with the running
// NetworkManager's client.
template <class T>
TAnswer<T> AskNetworkManager(std::function<TAnswer<T>(TNmSession&, NMClient*)> work) {
  return AwaitNetworkManager<T>(
      [work](TNmSession& session, NMClient* client, TReply<T> reply) { reply(work(session, client)); },
      TNmSession::ConnectWait + AnswerMargin);
}

struct TConnectionInfo {
  HRASCONN Handle;
  std::string EntryName;
  std::string DeviceType;
  std::string DeviceName;
};

TConnectionInfo InfoOf(TNmSession& session, NMActiveConnection* connection) {
  const char* id = nm_active_connection_get_id(connection);
  const GPtrArray* devices = nm_active_connection_get_devices(connection);
  const char* iface = devices && devices->len > 0
                          ? nm_device_get_iface(static_cast<NMDevice*>(g_ptr_array_index(devices, 0)))
                          : nullptr;
  return {session.HandleOf(nm_object_get_path(NM_OBJECT(connection))), id ? id : "",
          DeviceTypeOf(nm_active_connection_get_connection_type(connection)), iface ? iface : (id ? id : "")};
}

// The active connection that has the handle, nullptr when none.
NMActiveConnection* ActiveConnectionOf(TNmSession& session, NMClient* client, HRASCONN handle) {
  const std::string path = session.PathOf(handle);
  const GPtrArray* connections = nm_client_get_active_connections(client);
  for (guint i = 0; !path.empty() && connections && i < connections->len; ++i) {
    auto* connection = static_cast<NMActiveConnection*>(g_ptr_array_index(connections, i));
    if (path == nm_object_get_path(NM_OBJECT(connection))) return connection;
  }
  return nullptr;
}

uint32_t NoSuchEntry(const std::string& name) { return RasFailure(ErrorCannotFindPhonebookEntry, "\"" + name + "\""); }

bool ValidDialParams(const RASDIALPARAMSA* params) { return params && params->dwSize == sizeof(RASDIALPARAMSA); }

// A dial's credentials: those given, else those RasSetEntryDialParamsA kept for the entry.
TDialParams CredentialsOf(const TNmSession& session, const std::string& entry, TDialParams given) {
  auto kept = session.KeptParams.find(entry);
  if (kept == session.KeptParams.end()) return given;
  if (given.UserName.empty()) given.UserName = kept->second.UserName;
  if (given.Password.empty()) given.Password = kept->second.Password;
  return given;
}

// Forgets the dials that have posted their last notice.
void DropEndedDials(TNmSession& session) {
  std::erase_if(session.Dials, [](const auto& dial) { return dial.second->Ended(); });
}

}  // namespace

extern "C" {

uint32_t RasEnumEntriesA(const char*, const char*, RASENTRYNAMEA* lpRasEntryName, uint32_t* lpcb,
                         uint32_t* lpcEntries) {
  if (!ValidEnumeration(lpRasEntryName, lpcb, lpcEntries)) return ErrorInvalidSize;
  const auto answer = AskNetworkManager<std::vector<std::string>>([](TNmSession&, NMClient* client) {
    TAnswer<std::vector<std::string>> names;
    for (NMRemoteConnection* profile : DialupProfiles(client))
      if (const char* id = nm_connection_get_id(NM_CONNECTION(profile))) names.Value.push_back(id);
    return names;
  });
  if (answer.Error != 0) return answer.Error;
  return Enumerate(answer.Value, lpRasEntryName, lpcb, lpcEntries,
                   [](RASENTRYNAMEA& entry, const std::string& name) { SetFieldText(entry.szEntryName, name); });
}

uint32_t RasEnumConnectionsA(RASCONNA* lpRasConn, uint32_t* lpcb, uint32_t* lpcConnections) {
  if (!ValidEnumeration(lpRasConn, lpcb, lpcConnections)) return ErrorInvalidSize;
  const auto answer = AskNetworkManager<std::vector<TConnectionInfo>>([](TNmSession& session, NMClient* client) {
    TAnswer<std::vector<TConnectionInfo>> infos;
    for (NMActiveConnection* connection : ActiveDialupConnections(client))
      infos.Value.push_back(InfoOf(session, connection));
    return infos;
  });
  if (answer.Error != 0) return answer.Error;
  return Enumerate(answer.Value, lpRasConn, lpcb, lpcConnections, [](RASCONNA& record, const TConnectionInfo& info) {
    record.hrasconn = info.Handle;
    SetFieldText(record.szEntryName, info.EntryName);
    SetFieldText(record.szDeviceType, info.DeviceType);
    SetFieldText(record.szDeviceName, info.DeviceName);
  });
}

uint32_t RasGetProjectionInfoA(HRASCONN hrasconn, uint32_t projection, void* lpProjection, uint32_t* lpcb) {
  auto* info = static_cast<RASPPPIPA*>(lpProjection);
  if (projection != RASP_PppIp || !info || !lpcb) return ErrorInvalidParameter;
  if (*lpcb < sizeof(RASPPPIPA) || info->dwSize != sizeof(RASPPPIPA)) return ErrorInvalidSize;
  const auto answer = AskNetworkManager<std::string>([hrasconn](TNmSession& session, NMClient* client) {
    NMActiveConnection* connection = ActiveConnectionOf(session, client, hrasconn);
    if (!connection) return TAnswer<std::string>{ErrorInvalidHandle, {}};
    return TAnswer<std::string>{0, Ipv4AddressOf(connection)};
  });
  if (answer.Error != 0) return answer.Error;
  info->dwError = 0;
  SetFieldText(info->szIpAddress, answer.Value);
  return 0;
}

uint32_t RasGetEntryDialParamsA(const char*, RASDIALPARAMSA* lpRasDialParams, int32_t* lpfPassword) {
  if (!ValidDialParams(lpRasDialParams) || !lpfPassword) return ErrorInvalidSize;
  const std::string entry = FieldText(lpRasDialParams->szEntryName);
  struct TStored {
    TDialParams Params;
    bool PasswordStored = false;
  };
  const auto answer = AskNetworkManager<TStored>([entry](TNmSession& session, NMClient* client) {
    NMRemoteConnection* profile = FindDialupProfile(client, entry);
    if (!profile) return TAnswer<TStored>{NoSuchEntry(entry), {}};
    auto kept = session.KeptParams.find(entry);
    if (kept != session.KeptParams.end()) return TAnswer<TStored>{0, {kept->second, !kept->second.Password.empty()}};
    return TAnswer<TStored>{0, {{StoredUserName(NM_CONNECTION(profile)), ""}, StoresPassword(NM_CONNECTION(profile))}};
  });
  if (answer.Error != 0) return answer.Error;
  SetFieldText(lpRasDialParams->szUserName, answer.Value.Params.UserName);
  SetFieldText(lpRasDialParams->szPassword, answer.Value.Params.Password);
  *lpfPassword = answer.Value.PasswordStored ? 1 : 0;
  return 0;
}

uint32_t RasSetEntryDialParamsA(const char*, RASDIALPARAMSA* lpRasDialParams, int32_t fRemovePassword) {
  if (!ValidDialParams(lpRasDialParams)) return ErrorInvalidSize;
  const std::string entry = FieldText(lpRasDialParams->szEntryName);
  TDialParams params{FieldText(lpRasDialParams->szUserName),
                     fRemovePassword ? std::string() : FieldText(lpRasDialParams->szPassword)};
  return AskNetworkManager<bool>([entry, params](TNmSession& session, NMClient* client) {
           if (!FindDialupProfile(client, entry)) return TAnswer<bool>{NoSuchEntry(entry), false};
           session.KeptParams[entry] = params;
           return TAnswer<bool>{0, true};
         })
      .Error;
}

uint32_t RasDialA(void*, const char*, RASDIALPARAMSA* lpRasDialParams, uint32_t dwNotifierType, void* lpvNotifier,
                  HRASCONN* lphRasConn) {
  if (!ValidDialParams(lpRasDialParams)) return ErrorInvalidSize;
  const auto* notifier = static_cast<const RASNOTIFYWINDOW*>(lpvNotifier);
  if (dwNotifierType != RASNOTIFIER_WINDOW || !notifier || notifier->dwSize != sizeof(RASNOTIFYWINDOW) ||
      !notifier->lpfnPostMessage || !lphRasConn)
    return ErrorInvalidParameter;
  const std::string entry = FieldText(lpRasDialParams->szEntryName);
  const TDialParams given{FieldText(lpRasDialParams->szUserName), FieldText(lpRasDialParams->szPassword)};
  const RASNOTIFYWINDOW copy = *notifier;
  const auto answer = AskNetworkManager<HRASCONN>([entry, given, copy](TNmSession& session, NMClient* client) {
    DropEndedDials(session);
    const HRASCONN handle = session.NewHandle();
    NMRemoteConnection* profile = FindDialupProfile(client, entry);
    if (!profile) return TAnswer<HRASCONN>{NoSuchEntry(entry), handle};
    auto dial = std::make_shared<TDial>(session, handle, copy);
    session.Dials[handle] = dial;
    dial->Start(client, profile, CredentialsOf(session, entry, given).Password);
    return TAnswer<HRASCONN>{0, handle};
  });
  *lphRasConn = answer.Value ? answer.Value : -1;
  return answer.Error;
}

// The hang-up of a dial whose activation NetworkManager has not answered yet returns once
// the answer has come and its connection has been taken down, or after HangUpWait: a
// program that ends right after the hang-up leaves nothing up that it started, and ends
// within a short time whatever NetworkManager does.
constexpr std::chrono::seconds HangUpWait{1};

uint32_t RasHangUpA(HRASCONN hrasconn) {
  return AwaitNetworkManager<bool>(
             [hrasconn](TNmSession& session, NMClient* client, TReply<bool> reply) {
               if (!session.Known(hrasconn)) return reply({ErrorInvalidHandle, false});
               if (NMActiveConnection* connection = ActiveConnectionOf(session, client, hrasconn))
                 Deactivate(client, connection);
               auto dial = session.Dials.find(hrasconn);
               if (dial == session.Dials.end()) return reply({0, true});
               dial->second->HangUp([reply] { reply({0, true}); });
               DropEndedDials(session);
             },
             HangUpWait)
      .Error;
}

uint32_t RasGetErrorStringA(uint32_t uErrorValue, char* lpszErrorString, uint32_t cBufSize) {
  const std::optional<std::string> text = RasErrorText(uErrorValue);
  if (!lpszErrorString || cBufSize == 0 || !text) return ErrorInvalidParameter;
  CopyText(*text, lpszErrorString, cBufSize);
  return 0;
}

}  // extern "C"
