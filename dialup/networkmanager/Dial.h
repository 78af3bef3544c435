// One dial: the activation of a profile, reported through the dialer's notifier.
//
//   Start ── password given? ── offered to the session's secret agent, registered ──┐
//     │ RASCS_OpenPort                                                               │
//     └──────────────────────────────────────────────── ActivateConnection <─────────┘
//            refused: error notice   accepted: RASCS_ConnectDevice, then the active
//                                    connection's state: activated -> RASCS_Connected,
//                                    deactivated -> error notice (its state reason)
//   NetworkManager leaves the bus before the end: error notice (711)
//
// The password given to the dial reaches NetworkManager only as the secret agent's answer
// while the attempt lasts (DialAgent.h); the profile is never changed. NetworkManager takes
// a user name from the profile alone, so the dial uses the profile's. The dial ends with
// its last notice or with its hang-up, after which it posts nothing; an activation that
// NetworkManager answers after the hang-up is deactivated then, and only then has the
// dial ended.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialup/RasProvider.h"
#include "dialup/networkmanager/Libnm.h"
#include "dialup/networkmanager/Session.h"

class TDial : public std::enable_shared_from_this<TDial> {
 public:
  TDial(TNmSession& session, HRASCONN handle, const RASNOTIFYWINDOW& notifier);
  ~TDial();
  TDial(const TDial&) = delete;
  TDial& operator=(const TDial&) = delete;

  void Start(NMClient* client, NMRemoteConnection* profile, const std::string& password);
  // Ends the dial; done runs once nothing it started is left up: at once, or once
  // NetworkManager has answered the activation and its connection has been taken down.
  void HangUp(std::function<void()> done);
  bool Ended() const { return ended_ && !activating_; }

 private:
  static void Activated(GObject* source, GAsyncResult* result, gpointer data);
  static void StateChanged(NMActiveConnection* connection, guint state, guint reason, gpointer data);
  static void RunningChanged(NMClient* client, GParamSpec* property, gpointer data);

  void Activate();
  void Follow(NMActiveConnection* connection);
  void Notify(uint32_t state, uint32_t error);
  void Fail(uint32_t error);
  // The attempt is over: no more notices, and the password is no longer offered.
  void End();
  // A weak reference for an asynchronous request's callback.
  gpointer Token();

  TNmSession& session_;
  const HRASCONN handle_;
  const RASNOTIFYWINDOW notifier_;
  NMClient* client_ = nullptr;
  NMRemoteConnection* profile_ = nullptr;
  NMActiveConnection* active_ = nullptr;
  gulong stateHandler_ = 0;
  gulong runningHandler_ = 0;
  uint32_t state_ = RASCS_OpenPort;
  bool ended_ = false;
  bool hungUp_ = false;
  bool activating_ = false;                         // NetworkManager has not answered the activation yet
  std::vector<std::function<void()>> afterAnswer_;  // the hang-ups' done, while activating
};
