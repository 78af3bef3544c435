// The provider's secret agent: registered with NetworkManager while a dial's attempt
// offers a password, it answers NetworkManager's request for the dialled profile's
// password, as NetworkManager's own clients answer it, and is unregistered once no
// attempt offers one. The password so reaches NetworkManager for that activation alone
// and is never written into the profile.
//
// It gives the password only where the profile leaves it to an agent (saved by an agent,
// or not saved): NetworkManager would store an answer for a password it keeps itself in
// the profile. Nor does it answer a request for new secrets (NetworkManager refused the
// password): the activation then fails instead of trying the same password again.
//
// One agent serves every dial of the process (a bus connection exports one agent), under
// an identifier of its own process (NetworkManager takes one agent per identifier and user).
#pragma once
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dialup/RasProvider.h"
#include "dialup/networkmanager/Libnm.h"

class TDialAgent {
 public:
  // Runs once the agent is registered (nullptr) or could not be (the error).
  using TReady = std::function<void(const GError*)>;

  TDialAgent() = default;
  ~TDialAgent() { Unregister(); }
  TDialAgent(const TDialAgent&) = delete;
  TDialAgent& operator=(const TDialAgent&) = delete;

  // Offers the password of the profile for the dial's attempt; registers the agent on the
  // client's bus connection unless it is registered already.
  void Offer(NMClient* client, HRASCONN dial, const std::string& profilePath, const std::string& password,
             TReady ready);
  // Ends the dial's offer; the agent is unregistered once no offer is left.
  void Withdraw(HRASCONN dial);

  // The password offered for the profile by its latest dial; nullptr when there is none.
  const std::string* PasswordFor(const char* profilePath) const;

 private:
  struct TOffer {
    std::string ProfilePath;
    std::string Password;
  };

  static void Initialized(GObject* source, GAsyncResult* result, gpointer data);
  static void Registered(GObject* source, GAsyncResult* result, gpointer data);
  bool Current(GObject* source) const { return source == reinterpret_cast<GObject*>(agent_); }
  void ServeWaiting(const GError* error);
  void Unregister();

  std::map<HRASCONN, TOffer> offers_;
  std::vector<std::pair<HRASCONN, TReady>> waiting_;  // offers made while the agent registers
  NMSecretAgentOld* agent_ = nullptr;
  GCancellable* registering_ = nullptr;
  bool registered_ = false;
};
