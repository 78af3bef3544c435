// What the provider holds on its NetworkManager thread: the libnm client, the handles it
// gave to active connections and dials, the dials under way and their secret agent, and
// the dial parameters RasSetEntryDialParamsA kept (in this process's memory only, never
// written anywhere).
//
// The client is made without blocking the thread: the bus connection and the client's
// start are asynchronous, so that a system bus that never answers stalls no request and
// no exit. A request that finds no client starts an attempt (or joins the one under way)
// and is served when the attempt ends, or without a client once the attempt has run for
// ConnectWait; requests that come later in a slow attempt are served without a client at
// once, until the attempt ends or is given up after AttemptLimit.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialup/RasProvider.h"
#include "dialup/networkmanager/DialAgent.h"
#include "dialup/networkmanager/Libnm.h"

class TDial;

struct TDialParams {
  std::string UserName;
  std::string Password;
};

class TNmSession {
 public:
  // How long requests wait for the client from the start of a connection attempt.
  static constexpr std::chrono::milliseconds ConnectWait{1500};
  // An attempt not ended after this long is given up; the next request starts another.
  static constexpr std::chrono::seconds AttemptLimit{25};

  // Work for the client of the running NetworkManager; nullptr when there is none, with
  // the reason kept for error 711's text.
  using TClientWork = std::function<void(NMClient*)>;

  TNmSession() = default;
  ~TNmSession();
  TNmSession(const TNmSession&) = delete;
  TNmSession& operator=(const TNmSession&) = delete;

  // Runs the work with the client, at once or when the attempt to make it ends (see
  // above); a bus connection that has closed is made again.
  void WithClient(TClientWork work);

  // A handle of its own for each active connection, kept for the process's life.
  HRASCONN HandleOf(const std::string& activePath);
  // The active connection's path of a handle; empty for a handle that has none (yet).
  std::string PathOf(HRASCONN handle) const;
  HRASCONN NewHandle() { return nextHandle_++; }
  void Bind(HRASCONN handle, const std::string& activePath);
  bool Known(HRASCONN handle) const { return handle > 0 && handle < nextHandle_; }

  std::map<std::string, TDialParams> KeptParams;  // by entry name
  std::map<HRASCONN, std::shared_ptr<TDial>> Dials;
  TDialAgent Agent;  // gives the dials' passwords to NetworkManager

 private:
  struct TAttempt;

  void StartAttempt();
  static void BusMade(GObject* source, GAsyncResult* result, gpointer data);
  static void ClientMade(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean WaitOver(gpointer data);
  // Ends the attempt under way with the client it made, or with none and the reason.
  void EndAttempt(NMClient* client, const std::string& failure);
  // The client when NetworkManager runs on the bus; nullptr with the reason otherwise.
  NMClient* RunningClient();
  void ServeWaiting(NMClient* client);
  void Disconnect();

  NMClient* client_ = nullptr;
  GCancellable* attempt_ = nullptr;  // the connection attempt under way
  std::chrono::steady_clock::time_point attemptStart_;
  bool attemptOverdue_ = false;  // it has run for ConnectWait
  GSource* waitOver_ = nullptr;
  std::vector<TClientWork> waiting_;
  std::map<std::string, HRASCONN> handles_;  // by active connection path
  HRASCONN nextHandle_ = 1;
};
