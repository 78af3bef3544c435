// The NetworkManager provider (dialup/networkmanager) against python3-dbusmock's
// NetworkManager on a private system bus: the phone book, the dial and its notices, the
// hang-up, the dial parameters, and the failures (an unknown profile, a refused
// activation, no NetworkManager). Each test starts its own bus; the mock records every
// call NetworkManager receives.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialup/RasDialer.h"
#include "dialup/RasProvider.h"
#include "platform/Application.h"
#include "tests/support/MockNetworkManager.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr uint32_t kWindow = 7;
constexpr uint32_t kDialEvent = 0xC100;

struct Notice {
  uint32_t State;
  intptr_t Error;
  bool operator==(const Notice&) const = default;
};

void PrintTo(const Notice& notice, std::ostream* os) { *os << "{" << notice.State << ", " << notice.Error << "}"; }

// The dial notices the provider posts, from its own thread.
class Notices {
 public:
  static int32_t Post(uint32_t hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (hwnd != kWindow || msg != kDialEvent) return 0;
    std::lock_guard lock(mutex_);
    received_.push_back({static_cast<uint32_t>(wParam), lParam});
    arrived_.notify_all();
    return 1;
  }
  // The notices once one has the state or an error (at most 10 s).
  static std::vector<Notice> Until(uint32_t state) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 10s, [state] {
      for (const Notice& notice : received_)
        if (notice.State == state || notice.Error != 0) return true;
      return false;
    });
    return received_;
  }
  static std::vector<Notice> SoFar() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  static void Clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable arrived_;
  static inline std::vector<Notice> received_;
};

// The provider's entry points, looked up as the program looks them up.
class Provider {
 public:
  Provider() : module_(dlopen(SKARVEL_RAS_PROVIDER, RTLD_NOW | RTLD_LOCAL)) {}
  ~Provider() {
    if (module_) dlclose(module_);
  }
  bool Loaded() const { return module_ != nullptr; }

  template <class F>
  F* Entry(const char* name) const {
    return reinterpret_cast<F*>(dlsym(module_, name));
  }

  std::vector<std::string> Entries(uint32_t* result) const {
    RASENTRYNAMEA records[16] = {};
    records[0].dwSize = sizeof(RASENTRYNAMEA);
    uint32_t size = sizeof records, count = 0;
    *result = Entry<decltype(RasEnumEntriesA)>("RasEnumEntriesA")(nullptr, nullptr, records, &size, &count);
    std::vector<std::string> names;
    for (uint32_t i = 0; *result == 0 && i < count; ++i) names.push_back(FieldText(records[i].szEntryName));
    return names;
  }

  std::vector<RASCONNA> Connections() const {
    RASCONNA records[8] = {};
    records[0].dwSize = sizeof(RASCONNA);
    uint32_t size = sizeof records, count = 0;
    EXPECT_EQ(Entry<decltype(RasEnumConnectionsA)>("RasEnumConnectionsA")(records, &size, &count), 0u);
    return std::vector<RASCONNA>(records, records + std::min<uint32_t>(count, 8));
  }

  // The dial's result; its handle in *handle.
  uint32_t Dial(const std::string& entry, const std::string& user, const std::string& password,
                HRASCONN* handle) const {
    RASDIALPARAMSA params = {};
    params.dwSize = sizeof params;
    SetFieldText(params.szEntryName, entry);
    SetFieldText(params.szUserName, user);
    SetFieldText(params.szPassword, password);
    RASNOTIFYWINDOW notifier = {sizeof notifier, kWindow, kDialEvent, Notices::Post};
    *handle = 0;
    return Entry<decltype(RasDialA)>("RasDialA")(nullptr, nullptr, &params, RASNOTIFIER_WINDOW, &notifier, handle);
  }

  uint32_t HangUp(HRASCONN handle) const { return Entry<decltype(RasHangUpA)>("RasHangUpA")(handle); }

  std::string ErrorText(uint32_t number) const {
    char text[256] = {};
    EXPECT_EQ(Entry<decltype(RasGetErrorStringA)>("RasGetErrorStringA")(number, text, sizeof text), 0u) << number;
    return FieldText(text);
  }

  std::string Address(HRASCONN handle, uint32_t* result) const {
    RASPPPIPA projection = {};
    projection.dwSize = sizeof projection;
    uint32_t size = sizeof projection;
    *result = Entry<decltype(RasGetProjectionInfoA)>("RasGetProjectionInfoA")(handle, RASP_PppIp, &projection, &size);
    return FieldText(projection.szIpAddress);
  }

  uint32_t GetDialParams(const std::string& entry, RASDIALPARAMSA* params, int32_t* passwordStored) const {
    *params = {};
    params->dwSize = sizeof *params;
    SetFieldText(params->szEntryName, entry);
    return Entry<decltype(RasGetEntryDialParamsA)>("RasGetEntryDialParamsA")(nullptr, params, passwordStored);
  }

  uint32_t SetDialParams(const std::string& entry, const std::string& user, const std::string& password,
                         bool removePassword) const {
    RASDIALPARAMSA params = {};
    params.dwSize = sizeof params;
    SetFieldText(params.szEntryName, entry);
    SetFieldText(params.szUserName, user);
    SetFieldText(params.szPassword, password);
    return Entry<decltype(RasSetEntryDialParamsA)>("RasSetEntryDialParamsA")(nullptr, &params, removePassword);
  }

 private:
  void* module_;
};

class NetworkManagerProvider : public testing::Test {
 protected:
  // Starts NetworkManager with a mobile-broadband profile "Mobile", a VPN "Office" and
  // the profiles that are no entries: an Ethernet "Wired" and a Wi-Fi "Cafe".
  void SetUp() override {
    Notices::Clear();
    ASSERT_TRUE(provider.Loaded()) << dlerror();
    START_NETWORK_MANAGER_OR_SKIP(nm);
    mobile = nm.AddProfile("gsm", "Mobile");
    nm.AddProfile("802-3-ethernet", "Wired");
    nm.AddProfile("vpn", "Office");
    nm.AddProfile("802-11-wireless", "Cafe");
  }

  // Dials the entry and waits until it is connected.
  HRASCONN DialUntilConnected(const std::string& entry, const std::string& user = "",
                              const std::string& password = "") {
    Notices::Clear();
    HRASCONN handle = 0;
    EXPECT_EQ(provider.Dial(entry, user, password, &handle), 0u);
    EXPECT_THAT(Notices::Until(RASCS_Connected),
                ElementsAre(Notice{RASCS_OpenPort, 0}, Notice{RASCS_ConnectDevice, 0}, Notice{RASCS_Connected, 0}));
    return handle;
  }

  // Adds a dial-up profile once the provider runs, and waits until the provider's view of
  // NetworkManager lists it; its path.
  std::string AddEntry(const std::string& type, const std::string& id, const std::string& passwordFlags) {
    const std::string profile = nm.AddProfile(type, id, passwordFlags);
    EXPECT_TRUE(WaitUntil([&] {
      uint32_t result = 0;
      const std::vector<std::string> entries = provider.Entries(&result);
      return std::find(entries.begin(), entries.end(), id) != entries.end();
    })) << id << " is not listed";
    return profile;
  }

  // Polls the condition every few milliseconds until it holds, at most 10 s.
  static bool WaitUntil(const std::function<bool()>& condition) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
      if (condition()) return true;
    return false;
  }

  bool WaitUntilAddress(HRASCONN handle, const std::string& address) {
    return WaitUntil([&] {
      uint32_t result = 0;
      return provider.Address(handle, &result) == address && result == 0;
    });
  }

  bool WaitForCall(const std::string& method, const std::string& argument) {
    return WaitUntil([&] {
      for (const std::string& call : nm.Calls(kNetworkManagerPath, method))
        if (call.find("'" + argument + "'") != std::string::npos) return true;
      return false;
    });
  }

  // The entry names of the listed connections once NetworkManager has `active` active ones.
  std::vector<std::string> WaitForConnectionNames(size_t active) {
    WaitUntil([&] { return nm.Command({"active"}).size() == active; });
    std::vector<std::string> names;
    WaitUntil([&] {
      names.clear();
      for (const RASCONNA& connection : provider.Connections()) names.push_back(FieldText(connection.szEntryName));
      return names.size() >= 2;
    });
    return names;
  }

  Watchdog watchdog;
  MockNetworkManager nm;
  Provider provider;
  std::string mobile;
};

TEST_F(NetworkManagerProvider, EntriesAreTheDialupProfiles) {
  uint32_t result = 1;
  EXPECT_THAT(provider.Entries(&result), ElementsAre("Mobile", "Office"));
  EXPECT_EQ(result, 0u);

  RASENTRYNAMEA one[1] = {};
  one[0].dwSize = sizeof(RASENTRYNAMEA);
  uint32_t size = sizeof one, count = 0;
  EXPECT_EQ(provider.Entry<decltype(RasEnumEntriesA)>("RasEnumEntriesA")(nullptr, nullptr, one, &size, &count), 603u);
  EXPECT_EQ(size, 2 * sizeof(RASENTRYNAMEA));
  EXPECT_EQ(count, 2u);
}

// The dial activates the profile and reports up to Connected; the connection is then
// listed under the dial's handle, with its address once NetworkManager has one, and the
// hang-up deactivates it.
TEST_F(NetworkManagerProvider, DialsListsAndHangsUpAProfile) {
  const HRASCONN handle = DialUntilConnected("Mobile");
  EXPECT_THAT(nm.Calls(kNetworkManagerPath, "ActivateConnection"), ElementsAre(HasSubstr(mobile + "'")));

  const std::vector<RASCONNA> connections = provider.Connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].hrasconn, handle);
  EXPECT_EQ(FieldText(connections[0].szEntryName), "Mobile");
  EXPECT_EQ(FieldText(connections[0].szDeviceType), "modem");
  uint32_t result = 1;
  EXPECT_EQ(provider.Address(handle, &result), "");
  EXPECT_EQ(result, 0u);
  const std::vector<std::string> active = nm.Command({"active"});
  ASSERT_EQ(active.size(), 1u);
  nm.Command({"set-ip4", active[0], "10.64.0.9"});
  EXPECT_TRUE(WaitUntilAddress(handle, "10.64.0.9"));

  EXPECT_EQ(provider.HangUp(handle), 0u);
  EXPECT_TRUE(WaitForCall("DeactivateConnection", active[0]));
  EXPECT_EQ(provider.HangUp(-1), 6u);
}

// A dial hung up before NetworkManager has answered posts nothing more, and what
// NetworkManager then brings up is taken down again.
TEST_F(NetworkManagerProvider, HangUpDuringTheActivationTakesItDown) {
  nm.Command({"delay-activations", "0.5"});
  HRASCONN handle = 0;
  ASSERT_EQ(provider.Dial("Mobile", "", "", &handle), 0u);
  EXPECT_EQ(provider.HangUp(handle), 0u);
  EXPECT_TRUE(WaitForCall("DeactivateConnection", "/org/freedesktop/NetworkManager/ActiveConnection/0"));
  EXPECT_THAT(Notices::SoFar(), ElementsAre(Notice{RASCS_OpenPort, 0}));
}

// Ethernet and Wi-Fi links that are up are no dial-up connections.
TEST_F(NetworkManagerProvider, ActiveEthernetAndWifiAreNotListed) {
  for (const std::string& profile : nm.Command({"profiles"})) nm.Command({"activate", profile});
  EXPECT_THAT(WaitForConnectionNames(4), ElementsAre("Mobile", "Office"));
}

// The password given to a dial reaches NetworkManager only as the answer of the secret
// agent registered for the attempt, where the profile leaves the password to an agent; the
// agent is gone once the dial is up and the profile's settings are what they were. A
// profile whose password NetworkManager keeps is dialled with that one: the password
// given goes nowhere. A later activation by another client gets no password.
TEST_F(NetworkManagerProvider, DialPasswordIsGivenForTheActivationAlone) {
  struct Case {
    const char* Type;
    const char* PasswordFlags;
    bool Asked;  // NetworkManager asks an agent for the password
  };
  const Case cases[] = {
      {"gsm", "2", true},    // not saved
      {"pppoe", "1", true},  // saved by an agent
      {"vpn", "2", true},
      {"gsm", "0", false},  // NetworkManager keeps it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " " + c.PasswordFlags);
    const std::string entry = std::string("Dial ") + c.Type + c.PasswordFlags;
    const std::string profile = AddEntry(c.Type, entry, c.PasswordFlags);
    const std::vector<std::string> settings = nm.Command({"settings", profile});
    const std::string password = "dial-pw-" + entry.substr(5);

    const HRASCONN handle = DialUntilConnected(entry, "dialer", password);
    if (c.Asked) {
      EXPECT_TRUE(nm.OnlyGivenByAgent(password));
    } else {
      EXPECT_THAT(nm.Log(), testing::Not(HasSubstr(password)));
    }
    EXPECT_TRUE(WaitUntil([&] { return nm.Command({"agents"}).empty(); })) << "the agent is still registered";
    EXPECT_EQ(nm.Command({"settings", profile}), settings);
    EXPECT_THAT(nm.Calls(profile, "Update2"), ElementsAre());
    EXPECT_THAT(nm.Calls(profile, "Update"), ElementsAre());
    EXPECT_EQ(provider.HangUp(handle), 0u);

    if (!c.Asked) continue;
    nm.Command({"activate", profile});
    const std::string later = nm.Command({"active"}).back();
    EXPECT_TRUE(WaitUntil([&] { return nm.Command({"state", later}) == std::vector<std::string>{"4 7"}; }))
        << "the later activation found a password";
  }
}

// RasSetEntryDialParamsA keeps the values in memory for this process: a later get gives
// them, a dial without credentials gives the kept password through the agent, and
// nothing is saved.
TEST_F(NetworkManagerProvider, KeepsDialParamsInMemory) {
  RASDIALPARAMSA params;
  int32_t stored = -1;
  ASSERT_EQ(provider.GetDialParams("Mobile", &params, &stored), 0u);
  EXPECT_EQ(FieldText(params.szUserName), "stored-user");
  EXPECT_EQ(FieldText(params.szPassword), "");
  EXPECT_EQ(stored, 1) << "NetworkManager keeps the profile's password";
  AddEntry("gsm", "Private", "2");
  ASSERT_EQ(provider.GetDialParams("Private", &params, &stored), 0u);
  EXPECT_EQ(stored, 0) << "the password is asked for";

  ASSERT_EQ(provider.SetDialParams("Private", "kept-user", "kept-pw-4", false), 0u);
  ASSERT_EQ(provider.GetDialParams("Private", &params, &stored), 0u);
  EXPECT_EQ(FieldText(params.szUserName), "kept-user");
  EXPECT_EQ(FieldText(params.szPassword), "kept-pw-4");
  EXPECT_EQ(stored, 1);

  DialUntilConnected("Private");
  EXPECT_TRUE(nm.OnlyGivenByAgent("kept-pw-4"));

  ASSERT_EQ(provider.SetDialParams("Private", "kept-user", "kept-pw-4", true), 0u);
  ASSERT_EQ(provider.GetDialParams("Private", &params, &stored), 0u);
  EXPECT_EQ(FieldText(params.szPassword), "");
  EXPECT_EQ(stored, 0);
}

// The provider follows an activation that takes its time, to Connected or to the failure
// that NetworkManager's state reason gives.
TEST_F(NetworkManagerProvider, FollowsTheActivation) {
  struct Case {
    uint32_t State;    // the active connection's next state
    uint32_t Reason;   // and its reason
    Notice Last;       // the dial's last notice
    const char* Text;  // in the error's text
  };
  const Case cases[] = {
      {2, 1, {RASCS_Connected, 0}, ""},
      {4, 10, {RASCS_ConnectDevice, 691}, "NetworkManager: the login failed"},
      {4, 6, {RASCS_ConnectDevice, 638}, "NetworkManager: the connection attempt timed out"},
  };
  nm.Command({"hold-activations"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Reason);
    Notices::Clear();
    HRASCONN handle = 0;
    ASSERT_EQ(provider.Dial("Mobile", "", "", &handle), 0u);
    EXPECT_THAT(Notices::Until(RASCS_ConnectDevice),
                ElementsAre(Notice{RASCS_OpenPort, 0}, Notice{RASCS_ConnectDevice, 0}));
    const std::vector<std::string> active = nm.Command({"active"});
    ASSERT_FALSE(active.empty());
    nm.Command({"set-state", active.back(), std::to_string(c.State), std::to_string(c.Reason)});
    const std::vector<Notice> notices = Notices::Until(RASCS_Connected);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices.back(), c.Last);
    if (c.Last.Error != 0) {
      EXPECT_THAT(provider.ErrorText(c.Last.Error), HasSubstr(c.Text));
    }
  }
}

TEST_F(NetworkManagerProvider, RefusedActivationGivesNetworkManagersReason) {
  nm.Command({"refuse-activations", "Not authorized to control networking."});
  HRASCONN handle = 0;
  ASSERT_EQ(provider.Dial("Mobile", "", "", &handle), 0u);
  EXPECT_THAT(Notices::Until(RASCS_Connected), ElementsAre(Notice{RASCS_OpenPort, 0}, Notice{RASCS_OpenPort, 5}));
  EXPECT_THAT(provider.ErrorText(5), HasSubstr("Not authorized to control networking."));
}

TEST_F(NetworkManagerProvider, NetworkManagerLeavingEndsTheDial) {
  nm.Command({"hold-activations"});
  HRASCONN handle = 0;
  ASSERT_EQ(provider.Dial("Mobile", "", "", &handle), 0u);
  ASSERT_THAT(Notices::Until(RASCS_ConnectDevice),
              ElementsAre(Notice{RASCS_OpenPort, 0}, Notice{RASCS_ConnectDevice, 0}));
  nm.StopNetworkManager();
  EXPECT_THAT(Notices::Until(RASCS_Connected),
              ElementsAre(Notice{RASCS_OpenPort, 0}, Notice{RASCS_ConnectDevice, 0}, Notice{RASCS_ConnectDevice, 711}));
  EXPECT_THAT(provider.ErrorText(711), HasSubstr("left the system bus"));
}

// A name that is no dial-up profile: 623 at once, and the name in the text.
TEST_F(NetworkManagerProvider, UnknownProfileIsNotFound) {
  for (const std::string name : {"Nowhere", "Wired", "mobile"}) {
    SCOPED_TRACE(name);
    HRASCONN handle = 0;
    EXPECT_EQ(provider.Dial(name, "", "", &handle), 623u);
    EXPECT_EQ(provider.ErrorText(623),
              "No dial-up connection profile of that name in NetworkManager (\"" + name + "\")");
    RASDIALPARAMSA params;
    int32_t stored = 0;
    EXPECT_EQ(provider.GetDialParams(name, &params, &stored), 623u);
    EXPECT_EQ(provider.SetDialParams(name, "u", "p", false), 623u);
  }
  EXPECT_THAT(nm.Calls(kNetworkManagerPath, "ActivateConnection"), ElementsAre());
}

// Without NetworkManager on the bus, or without a bus, every entry point fails at once
// with an error of its own whose text says so.
TEST(NetworkManagerProviderAlone, NoNetworkManagerIsAClearError) {
  if (const auto unavailable = MockNetworkManager::Unavailable()) GTEST_SKIP() << *unavailable;
  Watchdog watchdog;
  Provider provider;
  ASSERT_TRUE(provider.Loaded()) << dlerror();
  for (const bool withBus : {true, false}) {
    SCOPED_TRACE(withBus ? "a bus without NetworkManager" : "no bus");
    MockNetworkManager bus;
    if (withBus) {
      ASSERT_TRUE(bus.StartBus());
    }
    uint32_t result = 0;
    EXPECT_THAT(provider.Entries(&result), ElementsAre());
    EXPECT_EQ(result, 711u);
    HRASCONN handle = 0;
    EXPECT_EQ(provider.Dial("Mobile", "", "", &handle), 711u);
    EXPECT_THAT(provider.ErrorText(711), HasSubstr("NetworkManager is not running or cannot be reached"));
    RASCONNA records[1] = {};
    records[0].dwSize = sizeof(RASCONNA);
    uint32_t size = sizeof records, count = 0;
    EXPECT_EQ(provider.Entry<decltype(RasEnumConnectionsA)>("RasEnumConnectionsA")(records, &size, &count), 711u);
  }
}

// A system bus that takes the connection and never answers: the first request gives up
// after a short wait, and the next one, made while the bus still says nothing, at once.
TEST(NetworkManagerProviderAlone, SilentBusIsAShortWait) {
  Watchdog watchdog;
  Provider provider;
  ASSERT_TRUE(provider.Loaded()) << dlerror();
  MockNetworkManager bus;
  ASSERT_TRUE(bus.StartSilentBus());
  auto start = std::chrono::steady_clock::now();
  uint32_t result = 0;
  EXPECT_THAT(provider.Entries(&result), ElementsAre());
  EXPECT_EQ(result, 711u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_THAT(provider.ErrorText(711), HasSubstr("the system bus did not answer in time"));

  start = std::chrono::steady_clock::now();
  HRASCONN handle = 0;
  EXPECT_EQ(provider.Dial("Mobile", "", "", &handle), 711u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // not the 1.5 s wait
}

// TRasDialer with the provider: Dial returns once NetworkManager has the profile up, after
// the status texts of each state.
TEST_F(NetworkManagerProvider, DialerDialsAProfile) {
  Application.ResetForTesting();
  SetRasLibraryNameForTesting(SKARVEL_RAS_PROVIDER);
  {
    TRasDialer dialer;
    EXPECT_THAT(dialer.GetEntries(), ElementsAre("Mobile", "Office"));
    std::vector<std::string> texts;
    dialer.OnStatusChange = [&](TObject*, const std::string& text) { texts.push_back(text); };
    dialer.SetService("Mobile");
    EXPECT_FALSE(dialer.IsConnected());
    dialer.Dial();
    EXPECT_THAT(texts, ElementsAre("Initializing...", "Dialing...", "Successfully connected"));
    EXPECT_THAT(nm.Calls(kNetworkManagerPath, "ActivateConnection"), ElementsAre(HasSubstr(mobile + "'")));
  }
  SetRasLibraryNameForTesting(SKARVEL_RAS_LIBRARY);
}

// A close or Cancel asks the application to terminate: the dial wait then ends at once,
// although NetworkManager still activates the profile, and the activation is taken down.
TEST_F(NetworkManagerProvider, TerminateEndsTheDialAndTakesTheActivationDown) {
  Application.ResetForTesting();
  SetRasLibraryNameForTesting(SKARVEL_RAS_PROVIDER);
  nm.Command({"hold-activations"});
  {
    TRasDialer dialer;
    dialer.SetService("Mobile");
    dialer.SetTimeOut(30);
    std::chrono::steady_clock::time_point terminated;
    dialer.OnStatusChange = [&](TObject*, const std::string& text) {
      if (text != "Dialing...") return;
      terminated = std::chrono::steady_clock::now();
      Application.Terminate();
    };
    EXPECT_THROW(dialer.Dial(), ECanceledError);
    EXPECT_LT(std::chrono::steady_clock::now() - terminated, 2s);
    const std::vector<std::string> active = nm.Command({"active"});
    ASSERT_EQ(active.size(), 1u);
    EXPECT_TRUE(WaitForCall("DeactivateConnection", active[0]));
  }
  Application.ResetForTesting();
  SetRasLibraryNameForTesting(SKARVEL_RAS_LIBRARY);
}

// When the dialer goes, every activation it started and that is not connected is taken
// down: those of dials that timed out, as well as the one Cancel ended; a timed-out dial
// that NetworkManager connected later stays up.
TEST_F(NetworkManagerProvider, DialerTakesDownItsUnfinishedActivationsWhenItGoes) {
  Application.ResetForTesting();
  SetRasLibraryNameForTesting(SKARVEL_RAS_PROVIDER);
  nm.Command({"hold-activations"});
  std::vector<std::string> active;
  {
    TRasDialer dialer;
    dialer.SetService("Mobile");
    dialer.SetTimeOut(1);
    EXPECT_THROW(dialer.Dial(), ETimedOutError);
    EXPECT_THROW(dialer.Dial(), ETimedOutError);
    active = nm.Command({"active"});
    ASSERT_EQ(active.size(), 2u);
    bool connected = false;
    dialer.OnStatusChange = [&](TObject*, const std::string& text) { connected = text == "Successfully connected"; };
    nm.Command({"set-state", active[1], "2", "1"});
    while (!connected) Application.WaitAndPump(50);

    dialer.OnStatusChange = [&](TObject*, const std::string& text) {
      if (text == "Dialing...") Application.Terminate();
    };
    EXPECT_THROW(dialer.Dial(), ECanceledError);
    active = nm.Command({"active"});
    ASSERT_EQ(active.size(), 3u);
  }
  EXPECT_TRUE(WaitForCall("DeactivateConnection", active[0])) << "a timed-out activation outlived the dialer";
  EXPECT_TRUE(WaitForCall("DeactivateConnection", active[2]));
  for (const std::string& call : nm.Calls(kNetworkManagerPath, "DeactivateConnection"))
    EXPECT_THAT(call, testing::Not(HasSubstr("'" + active[1] + "'"))) << "the connected one was taken down";
  Application.ResetForTesting();
  SetRasLibraryNameForTesting(SKARVEL_RAS_LIBRARY);
}

}  // namespace
