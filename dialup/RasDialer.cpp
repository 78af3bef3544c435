#include "dialup/RasDialer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Application.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Tick.h"

namespace {

constexpr uint32_t MaxEntries = 25;
constexpr uint32_t MaxConnections = 10;
// The projection result that means another application is dialling the port.
constexpr uint32_t PortBusy = 731;
// The dial wait looks at the dial's state this often.
constexpr uint32_t DialPollMs = 500;

// The records an enumeration entry point fills (pass Records, &Size, &Count): the first
// record's dwSize gives the provider their version and Size the room in bytes; Filled()
// counts only the records that fit, whatever count the provider returns.
template <class Record, uint32_t N>
struct TEnumBuffer {
  TEnumBuffer() { Records[0].dwSize = sizeof(Record); }
  uint32_t Filled() const { return std::min(Count, N); }

  Record Records[N] = {};
  uint32_t Size = sizeof Records;
  uint32_t Count = 0;
};

// The provider posts the dial notices through this, from any thread.
int32_t PostDialNotice(uint32_t hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return PostMessage(hwnd, msg, wParam, lParam) ? 1 : 0;
}

// Dispatches messages and timer events as they come for ms milliseconds, sleeping while
// there are none.
void DispatchFor(uint32_t ms) {
  const uint32_t start = GetTickCount();
  for (uint32_t elapsed; (elapsed = TicksSince(start)) < ms;)
    Application.WaitAndPump(static_cast<int>(ms - elapsed));
}

// A dial state's string id in the provider and its built-in text.
struct TStateText {
  uint32_t StringId;
  const char* Text;
};

TStateText StateTextOf(uint16_t state) {
  switch (state) {
    case RASCS_OpenPort:
      return {120, "Initializing..."};
    case RASCS_ConnectDevice:
    case RASCS_DeviceConnected:
    case RASCS_AllDevicesConnected:
      return {122, "Dialing..."};
    case RASCS_Authenticate:
    case RASCS_StartAuthentication:
      return {124, "Verifying user name and password"};
    case RASCS_Authenticated:
      return {131, "User name and password verified"};
    case RASCS_LogonNetwork:
      return {128, "Logging on to Network"};
    case RASCS_Connected:
      return {129, "Successfully connected"};
    default:
      return {0, ""};
  }
}

}  // namespace

TRasDialer::TRasDialer(TComponent* AOwner) : TComponent(AOwner), FTimeCounter(std::make_unique<TTimeCounter>()) {
  FNotifyWindow = CreateHiddenWindow("TRasDialer", "", [this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    return RasNotifyWndProc(msg, wParam, lParam);
  });
  FDialEventMsg = RegisterWindowMessage(RASDIALEVENT);
  SetTimeOut(120);
  GetEntries();
}

TRasDialer::~TRasDialer() {
  TakeDownUnfinishedDials();
  DestroyWindow(FNotifyWindow);
}

const std::vector<std::string>& TRasDialer::GetEntries() {
  FEntries.clear();
  auto* enumEntries = RAS_ENTRY_POINT(FRasLibrary, RasEnumEntriesA);
  if (!enumEntries) return FEntries;
  TEnumBuffer<RASENTRYNAMEA, MaxEntries> entries;
  FLastError = enumEntries(nullptr, nullptr, entries.Records, &entries.Size, &entries.Count);
  if (FLastError != 0) return FEntries;
  for (uint32_t i = 0; i < entries.Filled(); ++i) FEntries.push_back(FieldText(entries.Records[i].szEntryName));
  return FEntries;
}

void TRasDialer::SetService(const std::string& V) {
  if (V.empty()) {
    FService.clear();
    return;
  }
  if (!HasEntries() || FConnected) return;
  const std::vector<std::string>& entries = GetEntries();
  if (std::none_of(entries.begin(), entries.end(), [&](const std::string& e) { return SameText(e, V); })) {
    MessageBox("Wrong Dial-up setting: \"" + V + "\" does not exists!", "Error", MB_OK | MB_ICONERROR);
    FService.clear();
  } else {
    FService = V;
  }
}

bool TRasDialer::IsConnected() {
  auto* enumConnections = RAS_ENTRY_POINT(FRasLibrary, RasEnumConnectionsA);
  if (!enumConnections) return false;
  TEnumBuffer<RASCONNA, MaxConnections> connections;
  FLastError = enumConnections(connections.Records, &connections.Size, &connections.Count);
  if (FLastError != 0) throw ERASError(static_cast<int32_t>(FLastError));
  if (FindConnectionOfService(connections.Records, connections.Filled())) return true;
  if (ForceService) return false;
  return FindConnectionWithAddress(connections.Records, connections.Filled());
}

// A connection of Service, compared byte for byte, other than the one last found.
bool TRasDialer::FindConnectionOfService(const RASCONNA* connections, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (FieldText(connections[i].szEntryName) == FService && connections[i].hrasconn != FConnHandle) {
      FConnHandle = connections[i].hrasconn;
      return true;
    }
  }
  return false;
}

// The first connection of any entry with a PPP IP address; a failed query ends the search.
bool TRasDialer::FindConnectionWithAddress(const RASCONNA* connections, uint32_t count) {
  auto* getProjectionInfo = RAS_ENTRY_POINT(FRasLibrary, RasGetProjectionInfoA);
  if (!getProjectionInfo) return false;
  for (uint32_t i = 0; i < count; ++i) {
    RASPPPIPA projection = {};
    projection.dwSize = sizeof projection;
    uint32_t size = sizeof projection;
    FLastError = getProjectionInfo(connections[i].hrasconn, RASP_PppIp, &projection, &size);
    if (FLastError == PortBusy) throw Exception("Another application is dialing the selected port !");
    if (FLastError != 0) throw ERASError(static_cast<int32_t>(FLastError));
    if (!FieldText(projection.szIpAddress).empty()) {
      FConnHandle = connections[i].hrasconn;
      return true;
    }
  }
  return false;
}

void TRasDialer::Dial() {
  if (IsConnected() || FService.empty()) {
    FConnected = true;
    FDialedByUs = false;
    return;
  }
  auto* getEntryDialParams = RAS_ENTRY_POINT(FRasLibrary, RasGetEntryDialParamsA);
  auto* setEntryDialParams = RAS_ENTRY_POINT(FRasLibrary, RasSetEntryDialParamsA);
  auto* rasDial = RAS_ENTRY_POINT(FRasLibrary, RasDialA);
  if (!getEntryDialParams || !setEntryDialParams || !rasDial) return;

  FDialedByUs = true;
  ResetDialState();
  RASDIALPARAMSA params = {};
  params.dwSize = sizeof params;
  SetFieldText(params.szEntryName, FService);
  int32_t passwordStored = 0;
  FLastError = getEntryDialParams(nullptr, &params, &passwordStored);
  if (FLastError != 0) throw ERASError(static_cast<int32_t>(FLastError));
  // What the phone book stored is replaced, also by empty texts.
  SetFieldText(params.szUserName, UserName);
  SetFieldText(params.szPassword, Password);

  RASNOTIFYWINDOW notifier = {sizeof notifier, FNotifyWindow, FDialEventMsg, PostDialNotice};
  FConnHandle = 0;
  FLastError = rasDial(nullptr, nullptr, &params, RASNOTIFIER_WINDOW, &notifier, &FConnHandle);
  if (FLastError != 0) {
    HangUp();
    throw ERASError(static_cast<int32_t>(FLastError));
  }

  WaitForDial();
  if (FLastError != 0) {
    HangUp();
    throw ERASError(static_cast<int32_t>(FLastError));
  }
  if (FCancelled) {
    HangUp();
    throw ECanceledError();
  }
  // A timed-out dial is not hung up: the provider goes on with it, and may connect it.
  if (FTimeCounter->TimedOut) {
    FUnfinishedDials.push_back(FConnHandle);
    throw ETimedOutError();
  }
  if (MinimizeAtConnect) MinimizeDialWindow();
}

// Dispatches messages (the dial notices and the time-out's timer events among them) and
// looks at the dial's state every 500 ms until it is connected, failed, cancelled or
// timed out. A terminate request (a close, Cancel, the system ending the program) cancels
// the dial, as it ends every other wait.
void TRasDialer::WaitForDial() {
  FTimeCounter->Start();
  do {
    DispatchFor(DialPollMs);
    if (TerminateRequested()) FCancelled = true;
  } while (!FConnected && FLastError == 0 && !FCancelled && !FTimeCounter->TimedOut);
  FTimeCounter->Stop();
}

void TRasDialer::HangUp() {
  auto* hangUp = RAS_ENTRY_POINT(FRasLibrary, RasHangUpA);
  if (!hangUp) return;
  if (HasEntries() && FDialedByUs) {
    hangUp(FConnHandle);
    std::erase(FUnfinishedDials, FConnHandle);
    DoDisconnected();
  }
  FConnected = false;
  FConnHandle = -1;
}

// A timed-out dial that has connected since is listed among the connections and stays
// up; every other one is taken down.
void TRasDialer::TakeDownUnfinishedDials() {
  auto* hangUp = RAS_ENTRY_POINT(FRasLibrary, RasHangUpA);
  if (!hangUp || FUnfinishedDials.empty()) return;
  TEnumBuffer<RASCONNA, MaxConnections> connections;
  auto* enumConnections = RAS_ENTRY_POINT(FRasLibrary, RasEnumConnectionsA);
  if (!enumConnections || enumConnections(connections.Records, &connections.Size, &connections.Count) != 0)
    connections.Count = 0;
  const RASCONNA* listed = connections.Records;
  for (HRASCONN dial : FUnfinishedDials) {
    const bool connected = std::any_of(listed, listed + connections.Filled(),
                                       [dial](const RASCONNA& connection) { return connection.hrasconn == dial; });
    if (!connected) hangUp(dial);
  }
  FUnfinishedDials.clear();
}

void TRasDialer::ResetDialState() {
  FConnHandle = -1;
  FConnected = false;
  FCancelled = false;
  FTimeCounter->TimedOut = false;
}

void TRasDialer::DoDisconnected() { OnDisconnected(this); }

LRESULT TRasDialer::RasNotifyWndProc(UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Msg != FDialEventMsg) return DefWindowProc(FNotifyWindow, Msg, wParam, lParam);
  OnStatusChange(this, GetStatusText(LoWord(wParam)));
  // Once connected, later notices do not undo it.
  if (!FConnected) FConnected = wParam == RASCS_Connected;
  // The dial wait raises on the recorded number; outside a wait it is only recorded.
  if (lParam != 0) FLastError = static_cast<uint32_t>(lParam);
  return 0;
}

std::string TRasDialer::GetStatusText(uint16_t State) const {
  const TStateText stateText = StateTextOf(State);
  char buffer[255] = {};
  if (auto* loadString = RAS_ENTRY_POINT(FRasLibrary, RasLoadStringA))
    loadString(stateText.StringId, buffer, sizeof buffer);
  std::string text = FieldText(buffer);
  return text.empty() ? stateText.Text : text;
}

// Gives the dial dialog a second to appear, without dispatching, then minimises the first
// dialog window there is, whoever owns it.
void TRasDialer::MinimizeDialWindow() {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (HWND dialog = FindWindow("#32770", "")) SendMessage(dialog, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}
