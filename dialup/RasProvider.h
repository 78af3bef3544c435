/* The dial-up provider interface: what TRasDialer asks of the remote access service.
 *
 * A provider is a shared library that the dialer loads at run time (its file name is set
 * at build time, SKARVEL_RAS_LIBRARY) and whose entry points it looks up by name, with C
 * linkage, at each use; a provider may lack any of them. Every entry point returns 0 on
 * success and a RAS error number otherwise. Texts in the structures end at their first
 * NUL; dwSize carries the structure's size, which selects its version.
 *
 * A dial reports its progress asynchronously: RasDialA starts the dial and returns at
 * once; later, from any thread, the provider posts one notice per state to the window of
 * the notifier it was given, with the connection state in wParam (RASCS_Connected once
 * the connection is up) and the RAS error number in lParam (0 for none). The provider
 * links nothing of the program: the notifier brings the window, the message number under
 * which the program registered RASDIALEVENT, and the program's thread-safe function that
 * posts a message. RasDialA copies the notifier; the provider may post through it until
 * the dial ends or is hung up, and the program drops notices for a window that is gone.
 *
 * This header is valid C and C++.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#endif

typedef int32_t HRASCONN; /* a connection or a dial; -1 is none, 0 asks RasDialA for a new one */

/* The name under which the program registers the dial notice's message number. */
#define RASDIALEVENT "RASDIALEVENT"

#define RAS_MaxEntryName 256
#define RAS_MaxDeviceType 16
#define RAS_MaxDeviceName 128
#define RAS_MaxPhoneNumber 128
#define RAS_MaxCallbackNumber 128
#define RAS_MaxIpAddress 15
#define UNLEN 256
#define PWLEN 256
#define DNLEN 15

#define RASP_PppIp 0x8021             /* the PPP IP projection of RasGetProjectionInfoA */
#define RASNOTIFIER_WINDOW 0xFFFFFFFFu /* RasDialA's notifier is a RASNOTIFYWINDOW */

/* Connection states of the dial notices. */
enum {
  RASCS_OpenPort = 0,
  RASCS_PortOpened = 1,
  RASCS_ConnectDevice = 2,
  RASCS_DeviceConnected = 3,
  RASCS_AllDevicesConnected = 4,
  RASCS_Authenticate = 5,
  RASCS_Authenticated = 14,
  RASCS_StartAuthentication = 19,
  RASCS_LogonNetwork = 21,
  RASCS_Connected = 0x2000
};

typedef struct RASENTRYNAMEA { /* 264 bytes */
  uint32_t dwSize;
  char szEntryName[RAS_MaxEntryName + 1];
} RASENTRYNAMEA;

typedef struct RASCONNA { /* 412 bytes */
  uint32_t dwSize;
  HRASCONN hrasconn;
  char szEntryName[RAS_MaxEntryName + 1];
  char szDeviceType[RAS_MaxDeviceType + 1];
  char szDeviceName[RAS_MaxDeviceName + 1];
} RASCONNA;

typedef struct RASPPPIPA { /* 24 bytes */
  uint32_t dwSize;
  uint32_t dwError;
  char szIpAddress[RAS_MaxIpAddress + 1];
} RASPPPIPA;

typedef struct RASDIALPARAMSA { /* 1052 bytes */
  uint32_t dwSize;
  char szEntryName[RAS_MaxEntryName + 1];
  char szPhoneNumber[RAS_MaxPhoneNumber + 1];
  char szCallbackNumber[RAS_MaxCallbackNumber + 1];
  char szUserName[UNLEN + 1];
  char szPassword[PWLEN + 1];
  char szDomain[DNLEN + 1];
} RASDIALPARAMSA;

/* Posts a message to a window of the program; callable from any thread; non-zero when
 * the message was queued. */
typedef int32_t (*RASPOSTMESSAGEPROC)(uint32_t hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

/* RasDialA's notifier for the notifier type RASNOTIFIER_WINDOW. */
typedef struct RASNOTIFYWINDOW {
  uint32_t dwSize;                   /* sizeof(RASNOTIFYWINDOW) */
  uint32_t hwnd;                     /* the window that receives the dial notices */
  uint32_t uDialEventMsg;            /* the message number of RASDIALEVENT */
  RASPOSTMESSAGEPROC lpfnPostMessage; /* the program's PostMessage */
} RASNOTIFYWINDOW;

/* The entry points. lpcb is the size of the buffer in bytes: in, the room offered; out,
 * the room used or, with a result for a buffer too small, the room needed. */
uint32_t RasEnumEntriesA(const char* reserved, const char* lpszPhonebook, RASENTRYNAMEA* lpRasEntryName,
                         uint32_t* lpcb, uint32_t* lpcEntries);
uint32_t RasEnumConnectionsA(RASCONNA* lpRasConn, uint32_t* lpcb, uint32_t* lpcConnections);
uint32_t RasGetProjectionInfoA(HRASCONN hrasconn, uint32_t projection, void* lpProjection, uint32_t* lpcb);
/* Fills in what the phone book stores for the entry named in szEntryName. */
uint32_t RasGetEntryDialParamsA(const char* lpszPhonebook, RASDIALPARAMSA* lpRasDialParams, int32_t* lpfPassword);
uint32_t RasSetEntryDialParamsA(const char* lpszPhonebook, RASDIALPARAMSA* lpRasDialParams, int32_t fRemovePassword);
/* lpRasDialExtensions is unused and null; the notifier is a RASNOTIFYWINDOW. Stores the
 * dial's handle in *lphRasConn before it returns, also when the dial fails at once (the
 * caller then hangs it up); neither pointer is kept. */
uint32_t RasDialA(void* lpRasDialExtensions, const char* lpszPhonebook, RASDIALPARAMSA* lpRasDialParams,
                  uint32_t dwNotifierType, void* lpvNotifier, HRASCONN* lphRasConn);
uint32_t RasHangUpA(HRASCONN hrasconn);
uint32_t RasGetErrorStringA(uint32_t uErrorValue, char* lpszErrorString, uint32_t cBufSize);
/* Optional: the provider's text of a string id (the dial states' texts), copied into the
 * buffer with at most cchBufferMax - 1 bytes and a NUL; returns the number of bytes
 * copied, 0 when the provider has no such text. */
int32_t RasLoadStringA(uint32_t uID, char* lpBuffer, int32_t cchBufferMax);

#ifdef __cplusplus
}  // extern "C"

// The text of a NUL-ended field of the structures, never reading past the field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Replaces a field's text, cut to leave room for its NUL.
template <size_t N>
void SetFieldText(char (&field)[N], const std::string& text) {
  std::fill(field, field + N, '\0');
  text.copy(field, N - 1);
}

static_assert(sizeof(RASENTRYNAMEA) == 264);
static_assert(sizeof(RASCONNA) == 412);
static_assert(sizeof(RASPPPIPA) == 24);
static_assert(sizeof(RASDIALPARAMSA) == 1052);
#endif
