// TRasDialer: tells whether a dial-up connection is up and dials a phone-book entry by
// name, waiting for the connection under a time-out.
//
// It drives the dial-up provider (RasProvider.h), loaded when the component is created;
// without the provider, or without an entry point, its operations report no connection
// or do nothing. A dial's progress arrives as notices posted to the component's hidden
// window; they, and the time-out's timer events, run whenever the GUI thread dispatches
// messages (inside Dial's wait, or in any other message loop after a time-out).
//
//   Dial ── RasDialA ──> provider ── notices (state, error) ──> FNotifyWindow
//     │                                                          RasNotifyWndProc:
//     └── wait: dispatch, check every 500 ms <── FConnected / FLastError set here
//               until connected, an error, TTimeCounter's time-out or a terminate request
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialup/RasError.h"
#include "dialup/RasLibrary.h"
#include "dialup/TimeCounter.h"
#include "platform/Component.h"
#include "platform/Messages.h"

// A status text of the running dial: (Sender, RASStatusStr).
using TRASNotifyEvent = TEvent<TObject*, const std::string&>;

class TRasDialer : public TComponent {
 public:
  explicit TRasDialer(TComponent* AOwner = nullptr);
  // Takes down the dials that timed out and are not connected, so that nothing the run
  // started is left activating; a connection stays up after the component has gone.
  ~TRasDialer() override;

  // Whether a connection is up: first a connection of Service other than the one last
  // found; unless ForceService is set, then any connection with an IP address. Raises
  // ERASError, or Exception when another application is dialling.
  bool IsConnected();
  // Dials Service unless a connection is up or Service is empty, and waits until it is
  // connected; raises ERASError, ETimedOutError, ECanceledError (the application is
  // terminating; the dial is hung up) or what IsConnected raises.
  void Dial();
  // Ends the connection when this component dialled it; forgets it in any case.
  void HangUp();
  // Reads the phone book again (at most 25 entries; more leave the list empty).
  const std::vector<std::string>& GetEntries();
  bool HasEntries() const { return !FEntries.empty(); }
  std::string GetStatusText(uint16_t State) const;

  const std::string& Service() const { return FService; }
  // A non-empty name is taken only while entries are known and no connection is held;
  // a name the phone book lacks shows an error box and empties Service.
  void SetService(const std::string& V);
  int32_t TimeOut() const { return FTimeCounter->TimeOut; }
  void SetTimeOut(int32_t Value) { FTimeCounter->TimeOut = Value; }

  bool ForceService = true;  // only a connection of Service counts as up
  bool MinimizeAtConnect = false;
  std::string Password;
  std::string UserName;
  bool RemovePassword = true;  // a stored setting; nothing reads it
  TRASNotifyEvent OnStatusChange;
  TNotifyEvent OnDisconnected;  // HangUp has ended a connection this component dialled

 private:
  bool FindConnectionOfService(const RASCONNA* connections, uint32_t count);
  bool FindConnectionWithAddress(const RASCONNA* connections, uint32_t count);
  void WaitForDial();
  void ResetDialState();
  void DoDisconnected();
  LRESULT RasNotifyWndProc(UINT Msg, WPARAM wParam, LPARAM lParam);
  void MinimizeDialWindow();
  void TakeDownUnfinishedDials();

  std::vector<std::string> FEntries;  // the phone book's names, in its order
  std::string FService;
  HRASCONN FConnHandle = -1;  // the connection last found or dialled; -1: none
  UINT FDialEventMsg = 0;
  HWND FNotifyWindow = 0;
  bool FDialedByUs = false;
  TRasLibrary FRasLibrary;
  uint32_t FLastError = 0;  // the last RAS result
  std::unique_ptr<TTimeCounter> FTimeCounter;
  bool FCancelled = false;  // ends the dial wait: set when the application is terminating
  bool FConnected = false;  // the component holds a connection
  std::vector<HRASCONN> FUnfinishedDials;  // dials that timed out: the provider goes on with them
};
