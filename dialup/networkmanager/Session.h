// What the provider holds on its NetworkManager thread: the libnm client, the handles it
// gave to active connections and dials, the dials under way, and the dial parameters
// RasSetEntryDialParamsA kept (in this process's memory only, never written anywhere).
#pragma once
#include <map>
#include <memory>
#include <string>

#include "dialup/RasProvider.h"
#include "dialup/networkmanager/Libnm.h"

class TDial;

struct TDialParams {
  std::string UserName;
  std::string Password;
};

class TNmSession {
 public:
  TNmSession() = default;
  ~TNmSession();
  TNmSession(const TNmSession&) = delete;
  TNmSession& operator=(const TNmSession&) = delete;

  // The client while NetworkManager runs on the system bus, made again when the bus
  // connection has closed; nullptr otherwise, with the reason kept for error 711's text.
  NMClient* Client();

  // A handle of its own for each active connection, kept for the process's life.
  HRASCONN HandleOf(const std::string& activePath);
  // The active connection's path of a handle; empty for a handle that has none (yet).
  std::string PathOf(HRASCONN handle) const;
  HRASCONN NewHandle() { return nextHandle_++; }
  void Bind(HRASCONN handle, const std::string& activePath);
  bool Known(HRASCONN handle) const { return handle > 0 && handle < nextHandle_; }

  std::map<std::string, TDialParams> KeptParams;  // by entry name
  std::map<HRASCONN, std::shared_ptr<TDial>> Dials;

 private:
  void Connect();
  void Disconnect();

  NMClient* client_ = nullptr;
  std::map<std::string, HRASCONN> handles_;  // by active connection path
  HRASCONN nextHandle_ = 1;
};
