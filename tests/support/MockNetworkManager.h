// NetworkManager's D-Bus interface for a test: a system bus of the test's own (a
// dbus-daemon on a socket in a temporary folder) with python3-dbusmock's NetworkManager
// template on it, extended with secret agents (tests/support/servers/
// networkmanager_template.py), both stopped by their process ids when the object goes.
//
//   MockNetworkManager nm;
//   START_NETWORK_MANAGER_OR_SKIP(nm);       // skips when dbus-daemon or dbusmock is missing
//   const std::string mobile = nm.AddProfile("gsm", "Mobile");
//   ... the provider, in this process or a child, talks to it ...
//   nm.Calls(kNetworkManagerPath, "ActivateConnection");
//
// The constructor points DBUS_SYSTEM_BUS_ADDRESS of this process, and so of every child
// started after it, at the test's bus. Commands go through
// tests/support/servers/networkmanager_mock.py.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

inline constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";

class MockNetworkManager {
 public:
  MockNetworkManager();
  ~MockNetworkManager();
  MockNetworkManager(const MockNetworkManager&) = delete;
  MockNetworkManager& operator=(const MockNetworkManager&) = delete;

  // Why the mock cannot run on this machine, or nothing.
  static std::optional<std::string> Unavailable();
  // Starts the bus alone: a system bus without NetworkManager.
  testing::AssertionResult StartBus();
  // A system bus that hangs: it listens on the bus's socket and never answers (a client
  // connects, and its greeting stays unread).
  testing::AssertionResult StartSilentBus();
  // Starts the bus and NetworkManager on it, and waits until it has its name.
  testing::AssertionResult Start();
  // Takes NetworkManager off the bus (the bus stays).
  void StopNetworkManager() { mock_.Stop(); }

  // Adds a connection profile of the link type ("gsm", "vpn", "802-3-ethernet", ...),
  // with the password flags given or the mock's default; its object path.
  std::string AddProfile(const std::string& type, const std::string& id, const std::string& passwordFlags = "") const;
  // Runs a command of networkmanager_mock.py; its output lines.
  std::vector<std::string> Command(const std::vector<std::string>& arguments) const;
  // The arguments of each call of the method on the object, one line a call.
  std::vector<std::string> Calls(const std::string& object, const std::string& method) const;
  // The mock's log of every call, property change and signal.
  std::string Log() const;
  // The secret is in the log exactly once, in a secret agent's answer to NetworkManager's
  // request: never in a settings update, a new profile or a property.
  testing::AssertionResult OnlyGivenByAgent(const std::string& secret) const;

 private:
  TempDir dir_;
  ChildProcess bus_;
  ChildProcess mock_;
  int silentBus_ = -1;
};

#define START_NETWORK_MANAGER_OR_SKIP(nm)                                                         \
  do {                                                                                            \
    if (const auto unavailable = MockNetworkManager::Unavailable()) GTEST_SKIP() << *unavailable; \
    ASSERT_TRUE((nm).Start());                                                                    \
  } while (false)
