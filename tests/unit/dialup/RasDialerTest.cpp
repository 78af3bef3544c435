// TRasDialer against the test provider (dialup/testprovider), whose phone book,
// connections and dial each test writes as a scenario file; the provider appends every
// call it receives to a log that the tests read.
#include "dialup/RasDialer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/System.h"
#include "platform/Tick.h"
#include "platform/Timer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Ends the process with a message when a test has not finished in time, so that a dial
// wait that never ends fails the run instead of hanging it.
class Watchdog {
 public:
  // The lambda reads mutex_, finished_ and done_, so thread_ must stay declared after them:
  // members are built in declaration order, and the thread starts waiting as soon as it is
  // constructed.
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate makes the wait return true only once done_ is set, even after a spurious
          // wake-up or a notify that came before the wait began; false means the whole limit
          // passed, and abort ends the whole process, not just the test.
          if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: the test did not finish within %lld s\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  // done_ is set under the lock, so the watchdog thread cannot check the predicate, miss the
  // change and then block for the full limit; the join keeps the thread from outliving the members
  // it reads.
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

// The test provider variant that lacks the entry point.
std::string ProviderWithout(const std::string& entryPoint) {
  // Cuts the last three characters, the ".so", and appends the suffix: for "RasDialA",
  // ".../libskarvel-ras-test.so" becomes ".../libskarvel-ras-test-without-RasDialA.so". The
  // provider name must end in ".so".
  const std::string provider = SKARVEL_RAS_TEST_PROVIDER;  // .../libskarvel-ras-test.so
  return provider.substr(0, provider.size() - 3) + "-without-" + entryPoint + ".so";
}

// Scenario lines for count phone-book entries or connections named "Entry 1", "Entry 2", ...
std::string Entries(int count) {
  std::string lines;
  // Entries(3) gives "entry Entry 1\nentry Entry 2\nentry Entry 3\n"; an empty string for zero.
  for (int i = 1; i <= count; ++i) lines += "entry Entry " + std::to_string(i) + "\n";
  return lines;
}
std::string Connections(int count) {
  std::string lines;
  // Connection i gets handle i; every connection has the same address and belongs to "Entry 1".
  for (int i = 1; i <= count; ++i) lines += "connection " + std::to_string(i) + " 10.0.0.1 Entry 1\n";
  return lines;
}

// CPU time the process has used, user and system together.
std::chrono::microseconds CpuTime() {
  // Adds user and system time, each turned from whole seconds plus microseconds into one
  // microsecond count.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

class RasDialerTest : public ::testing::Test {
 public:
  void SetUp() override {
    Application.ResetForTesting();
    // The provider finds its scenario through this variable; it is set before any dialer exists,
    // and each test rewrites the file at the same path.
    setenv("SKARVEL_RAS_SCENARIO", scenarioPath.c_str(), 1);
    SetRasLibraryNameForTesting(SKARVEL_RAS_TEST_PROVIDER);
    // Each box is recorded as "caption|text|flags" and answered with IDOK at once, so no test
    // waits on a user and tests compare boxes with such strings.
    SetMessageBoxHandler([this](const std::string& text, const std::string& caption, int flags) {
      boxes.push_back(caption + "|" + text + "|" + std::to_string(flags));
      return IDOK;
    });
  }
  void TearDown() override {
    SetMessageBoxHandler({});
    // Puts back the real library name, so a provider switched by one test never carries into the
    // next.
    SetRasLibraryNameForTesting(SKARVEL_RAS_LIBRARY);
    unsetenv("SKARVEL_RAS_SCENARIO");
  }

  // Every scenario begins with a "log" line naming the call log, so the provider writes where
  // Calls reads. Rewriting the scenario mid-test changes what later calls of the same dialer see,
  // which several tests rely on.
  void Scenario(const std::string& lines) { WriteFileBytes(scenarioPath, "log " + logPath + "\n" + lines); }

  // The provider's calls so far whose lines start with the prefix.
  std::vector<std::string> Calls(const std::string& prefix = "") const {
    std::vector<std::string> calls;
    std::istringstream log(ReadFileBytes(logPath));
    for (std::string line; std::getline(log, line);)
      if (line.rfind(prefix, 0) == 0) calls.push_back(line);
    return calls;
  }
  // Empties the log, so later Calls see only what follows.
  void ForgetCalls() { WriteFileBytes(logPath, ""); }

  // A dialer whose status texts and disconnects are recorded.
  std::unique_ptr<TRasDialer> NewDialer() {
    auto dialer = std::make_unique<TRasDialer>();
    // Tests that replace OnStatusChange themselves stop filling statuses.
    dialer->OnStatusChange = [this](TObject*, const std::string& text) { statuses.push_back(text); };
    dialer->OnDisconnected = [this](TObject*) { ++disconnects; };
    return dialer;
  }

  // A non-empty Service write is taken only while the dialer holds no connection.
  static bool TakesService(TRasDialer& dialer) {
    // "Home" must be in the scenario's phone book, or the write is refused for that reason alone
    // and the probe reads false. The old value is written back, so the probe leaves Service as it
    // found it.
    const std::string before = dialer.Service();
    dialer.SetService("Home");
    const bool taken = dialer.Service() == "Home";
    dialer.SetService(before);
    return taken;
  }

  // No limit of its own: if done never turns true, the fixture's watchdog ends the process.
  static void PumpUntil(const std::function<bool()>& done) {
    while (!done()) Application.WaitAndPump(50);
  }

  // scenarioPath and logPath are built from dir, so dir has to stay declared before them.
  TempDir dir;
  std::string scenarioPath = dir.File("scenario");
  std::string logPath = dir.File("calls");
  std::vector<std::string> boxes;
  std::vector<std::string> statuses;
  int disconnects = 0;
  // Runs from the fixture's construction until its destruction, 60 s for each test.
  Watchdog watchdog{60s};
};

const char* const PhoneBook = "entry Work\nentry Home\n";
// The states reported in order are Initializing, Dialing, verifying, verified and connected, each
// with error 0, as the Dial test's expected statuses show.
const char* const ConnectingDial = "notice 0 0\nnotice 2 0\nnotice 5 0\nnotice 14 0\nnotice 8192 0\n";

TEST_F(RasDialerTest, WithoutProviderNothingIsFoundAndNothingIsDialled) {
  // A missing file: each operation falls back to its default, and the log stays empty because no
  // provider ever ran.
  SetRasLibraryNameForTesting(dir.File("no-such-provider.so"));
  Scenario(PhoneBook);
  auto dialer = NewDialer();
  EXPECT_FALSE(dialer->HasEntries());
  dialer->SetService("Work");
  EXPECT_EQ(dialer->Service(), "");
  EXPECT_FALSE(dialer->IsConnected());
  dialer->Dial();
  dialer->HangUp();
  EXPECT_EQ(disconnects, 0);
  EXPECT_EQ(ERASError(678).Message, "");
  EXPECT_EQ(dialer->GetStatusText(8192), "Successfully connected");
  EXPECT_TRUE(Calls().empty());
}

// Each entry point's absence, shown by a probe whose result differs from the one with
// the whole provider.
struct MissingEntryPointCase {
  const char* entryPoint;
  // Runs once with each provider and sums up the result as a string, so the two runs compare as
  // text.
  std::function<std::string(RasDialerTest&, TRasDialer&)> probe;
  std::string withIt;
  std::string withoutIt;
};

class RasDialerMissingEntryPointTest : public RasDialerTest,
                                       public ::testing::WithParamInterface<MissingEntryPointCase> {
 public:
  std::string Probe(const std::string& provider) {
    SetRasLibraryNameForTesting(provider);
    ForgetCalls();
    auto dialer = NewDialer();
    // With ForceService off, IsConnected also takes the second pass, which finds the scenario's
    // Office connection by its address.
    dialer->ForceService = false;
    return GetParam().probe(*this, *dialer);
  }
};

std::string DialProbe(RasDialerTest& test, TRasDialer& dialer) {
  dialer.SetService("Work");
  // ForceService goes back on before Dial, so the Office connection that the second pass would
  // report is not taken as already up, and Dial dials.
  dialer.ForceService = true;
  dialer.Dial();
  // "1 dials, takes Service 0" means the dial happened and the dialer now holds it; without the
  // entry point nothing is dialled and Service stays writable.
  return std::to_string(test.Calls("RasDialA").size()) + " dials, takes Service " +
         std::to_string(RasDialerTest::TakesService(dialer));
}

const MissingEntryPointCase MissingEntryPointCases[] = {
    {"RasEnumEntriesA",
     [](RasDialerTest&, TRasDialer& d) {
       d.SetService("Work");
       return std::to_string(d.GetEntries().size()) + " entries, Service " + d.Service();
     },
     "2 entries, Service Work", "0 entries, Service "},
    {"RasEnumConnectionsA", [](RasDialerTest&, TRasDialer& d) { return std::to_string(d.IsConnected()); }, "1", "0"},
    {"RasGetProjectionInfoA", [](RasDialerTest&, TRasDialer& d) { return std::to_string(d.IsConnected()); }, "1",
     "0"},
    {"RasGetEntryDialParamsA", DialProbe, "1 dials, takes Service 0", "0 dials, takes Service 1"},
    {"RasSetEntryDialParamsA", DialProbe, "1 dials, takes Service 0", "0 dials, takes Service 1"},
    {"RasDialA", DialProbe, "1 dials, takes Service 0", "0 dials, takes Service 1"},
    {"RasHangUpA",
     [](RasDialerTest& t, TRasDialer& d) {
       d.SetService("Work");
       d.ForceService = true;
       d.Dial();
       d.HangUp();
       // With RasHangUpA, HangUp counts one disconnect and frees Service; without it no disconnect
       // is reported and the dialled connection is still held.
       return std::to_string(t.disconnects) + " disconnects, takes Service " +
              std::to_string(RasDialerTest::TakesService(d));
     },
     "1 disconnects, takes Service 1", "0 disconnects, takes Service 0"},
    {"RasGetErrorStringA", [](RasDialerTest&, TRasDialer&) { return ERASError(678).Message; },
     "The remote computer did not respond", ""},
    {"RasLoadStringA", [](RasDialerTest&, TRasDialer& d) { return d.GetStatusText(8192); }, "Verbunden",
     "Successfully connected"},
};

TEST_P(RasDialerMissingEntryPointTest, AffectsOnlyTheOperationThatNeedsIt) {
  // A connection of another entry with an address, a phone book and a dial that connects.
  Scenario(std::string(PhoneBook) + ConnectingDial +
           "connection 7 10.0.0.7 Office\n"
           "error-text 678 The remote computer did not respond\n"
           "state-text 129 Verbunden\n");
  // The HangUp probe counts into the fixture's disconnects, so the count from this first run is
  // cleared before the second.
  EXPECT_EQ(Probe(SKARVEL_RAS_TEST_PROVIDER), GetParam().withIt);
  disconnects = 0;
  EXPECT_EQ(Probe(ProviderWithout(GetParam().entryPoint)), GetParam().withoutIt);
}

// Each instance is named after its entry point, e.g.
// EachEntryPoint/RasDialerMissingEntryPointTest.AffectsOnlyTheOperationThatNeedsIt/RasDialA.
INSTANTIATE_TEST_SUITE_P(EachEntryPoint, RasDialerMissingEntryPointTest, ::testing::ValuesIn(MissingEntryPointCases),
                         [](const auto& info) { return std::string(info.param.entryPoint); });

TEST_F(RasDialerTest, ReadsAtMost25PhoneBookEntries) {
  Scenario(Entries(25));
  auto dialer = NewDialer();
  ASSERT_EQ(dialer->GetEntries().size(), 25u);
  EXPECT_EQ(dialer->GetEntries().front(), "Entry 1");
  EXPECT_EQ(dialer->GetEntries().back(), "Entry 25");

  // One more: the list stays empty, Service writes are ignored and Dial dials nothing.
  Scenario(Entries(26) + ConnectingDial);
  // 26 entries give an empty list rather than the first 25, and even the refused Service write
  // shows no error box.
  auto overfull = NewDialer();
  EXPECT_TRUE(overfull->GetEntries().empty());
  overfull->SetService("Entry 1");
  EXPECT_EQ(overfull->Service(), "");
  overfull->Dial();
  EXPECT_TRUE(Calls("RasDialA").empty());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RasDialerTest, MoreThanTenConnectionsRaiseERASError) {
  Scenario(Entries(1) + Connections(10) + "error-text 603 The buffer is too small\n");
  auto dialer = NewDialer();
  dialer->SetService("Entry 1");
  EXPECT_TRUE(dialer->IsConnected());

  // The same dialer sees the rewritten scenario: ten connections pass, eleven raise ERASError with
  // the provider's text for 603.
  Scenario(Entries(1) + Connections(11) + "error-text 603 The buffer is too small\n");
  try {
    dialer->IsConnected();
    FAIL() << "no ERASError";
  } catch (const ERASError& e) {
    EXPECT_EQ(e.ErrorNumber, 603);
    EXPECT_EQ(e.Message, "The buffer is too small");
  }
}

TEST_F(RasDialerTest, FirstPassReportsAConnectionOfServiceOnce) {
  Scenario(std::string(PhoneBook) + "connection 7 10.0.0.7 Work\n");
  auto dialer = NewDialer();
  dialer->SetService("Work");
  EXPECT_TRUE(dialer->IsConnected());
  EXPECT_FALSE(dialer->IsConnected());  // its handle is the one last found
  // The first pass matches by entry name and asks for no projection.
  EXPECT_TRUE(Calls("RasGetProjectionInfoA").empty());

  // Without ForceService the second pass finds it again by its address.
  dialer->ForceService = false;
  EXPECT_TRUE(dialer->IsConnected());
  // Connection 7 is asked once for its projection, and its address ends the search.
  EXPECT_EQ(Calls("RasGetProjectionInfoA"), std::vector<std::string>{"RasGetProjectionInfoA 7"});
}

TEST_F(RasDialerTest, SecondPassTakesTheFirstConnectionWithAnAddress) {
  Scenario(std::string(PhoneBook) +
           "connection 3 - Office\n"
           "connection 4 10.0.0.4 Office\n"
           "connection 5 10.0.0.5 Office\n");
  auto dialer = NewDialer();
  EXPECT_FALSE(dialer->IsConnected());  // ForceService is set after the constructor
  dialer->ForceService = false;
  EXPECT_TRUE(dialer->IsConnected());
  // Connection 3 has no address ("-"), so the search goes on to 4 and stops there; 5 is never
  // asked.
  EXPECT_EQ(Calls("RasGetProjectionInfoA"),
            (std::vector<std::string>{"RasGetProjectionInfoA 3", "RasGetProjectionInfoA 4"}));

  Scenario(std::string(PhoneBook) + "connection 3 - Office\n");
  EXPECT_FALSE(dialer->IsConnected());
}

TEST_F(RasDialerTest, SecondPassRaisesOnAFailedQueryEvenWhenALaterConnectionQualifies) {
  Scenario(std::string(PhoneBook) +
           "connection 3 10.0.0.3 Office\n"
           "connection 4 10.0.0.4 Office\n"
           "projection-error 3 720\n"
           "error-text 720 No PPP control protocols configured\n");
  auto dialer = NewDialer();
  dialer->ForceService = false;
  // The failed query of 3 is raised at once, before 4, which has an address, is looked at.
  try {
    dialer->IsConnected();
    FAIL() << "no ERASError";
  } catch (const ERASError& e) {
    EXPECT_EQ(e.ErrorNumber, 720);
    EXPECT_EQ(e.Message, "No PPP control protocols configured");
  }

  Scenario(std::string(PhoneBook) + "connection 3 10.0.0.3 Office\nprojection-error 3 731\n");
  // ERASError is caught before the wider Exception, so the test tells the two apart: 731 gives a
  // plain Exception with the dialer's own text.
  try {
    dialer->IsConnected();
    FAIL() << "no exception";
  } catch (const ERASError&) {
    FAIL() << "result 731 is not a RAS error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Another application is dialing the selected port !");
  }
}

TEST_F(RasDialerTest, ServiceIsTakenInAnyLetterCaseAndStoredAsWritten) {
  Scenario(std::string(PhoneBook) + "connection 7 10.0.0.7 Work\n");
  auto dialer = NewDialer();
  // The phone-book lookup accepts "WORK" for "Work", but IsConnected then finds no connection of
  // "WORK".
  dialer->SetService("WORK");
  EXPECT_EQ(dialer->Service(), "WORK");
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(dialer->IsConnected());  // the connection's entry is "Work"
}

TEST_F(RasDialerTest, ServiceThatThePhoneBookLacksShowsAnErrorBoxAndEmptiesService) {
  Scenario(PhoneBook);
  auto dialer = NewDialer();
  dialer->SetService("Work");
  dialer->SetService("Nowhere");
  EXPECT_EQ(dialer->Service(), "");
  // The second write empties Service instead of keeping "Work"; flags are MB_OK | MB_ICONERROR.
  EXPECT_EQ(boxes, std::vector<std::string>{"Error|Wrong Dial-up setting: \"Nowhere\" does not exists!|" +
                                            std::to_string(MB_OK | MB_ICONERROR)});

  // Each write reads the phone book afresh.
  Scenario(std::string(PhoneBook) + "entry Later\n");
  dialer->SetService("Later");
  EXPECT_EQ(dialer->Service(), "Later");
  dialer->SetService("");
  EXPECT_EQ(dialer->Service(), "");
}

TEST_F(RasDialerTest, DialConnectsWithTheGivenCredentialsAndReportsEachState) {
  // A notice after the connected one does not undo it.
  Scenario(std::string(PhoneBook) + ConnectingDial + "notice 21 0\ndial-handle 42\n");
  auto dialer = NewDialer();
  dialer->SetService("Work");
  dialer->Password = "secret";  // UserName stays empty: the stored one is replaced all the same
  dialer->SetTimeOut(5);
  ForgetCalls();
  dialer->Dial();

  // The phone number comes from the stored dial parameters the provider returns, not from the
  // dialer.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "RasEnumConnectionsA",
                         "RasGetEntryDialParamsA Work",
                         "RasDialA entry=Work phone=555-0100 user= password=secret",
                     }));
  // The notice after the connected one is still reported, as "Logging on to Network", but the
  // dialer keeps holding the connection.
  EXPECT_EQ(statuses, (std::vector<std::string>{"Initializing...", "Dialing...", "Verifying user name and password",
                                                "User name and password verified", "Successfully connected",
                                                "Logging on to Network"}));
  EXPECT_FALSE(TakesService(*dialer));

  // Hanging up a dialled connection ends it; a second time passes -1 and reports again.
  dialer->HangUp();
  dialer->HangUp();
  // Handle 42 is the one the scenario gave the dial; the second HangUp reports a disconnect all
  // the same.
  EXPECT_EQ(Calls("RasHangUpA"), (std::vector<std::string>{"RasHangUpA 42", "RasHangUpA -1"}));
  EXPECT_EQ(disconnects, 2);
  EXPECT_TRUE(TakesService(*dialer));

  // Without known entries HangUp ends nothing.
  Scenario(Entries(26));
  // GetEntries reads the 26-entry book and leaves the known list empty, so HangUp calls nothing
  // and reports nothing.
  dialer->GetEntries();
  dialer->HangUp();
  EXPECT_EQ(Calls("RasHangUpA").size(), 2u);
  EXPECT_EQ(disconnects, 2);
}

TEST_F(RasDialerTest, DialWithAConnectionUpAdoptsItAndHangUpLeavesItUp) {
  Scenario(std::string(PhoneBook) + "connection 7 10.0.0.7 Work\n" + ConnectingDial);
  auto dialer = NewDialer();
  dialer->SetService("Work");
  // The up connection is adopted: no RasDialA, and Service is held as if dialled.
  dialer->Dial();
  EXPECT_TRUE(Calls("RasDialA").empty());
  EXPECT_FALSE(TakesService(*dialer));

  // Ending an adopted connection is left to whoever made it: no RasHangUpA, no disconnect, yet the
  // hold on Service ends.
  dialer->HangUp();
  EXPECT_TRUE(Calls("RasHangUpA").empty());
  EXPECT_EQ(disconnects, 0);
  EXPECT_TRUE(TakesService(*dialer));
  EXPECT_TRUE(dialer->IsConnected());  // the handle was forgotten: the first pass finds it again
}

TEST_F(RasDialerTest, DialWithoutServiceHoldsNothingDialledAndIgnoresServiceUntilHangUp) {
  Scenario(std::string(PhoneBook) + ConnectingDial);
  auto dialer = NewDialer();
  // Even with nothing dialled, Dial locks Service until HangUp, which calls nothing.
  dialer->Dial();
  EXPECT_TRUE(Calls("RasDialA").empty());
  dialer->SetService("Work");
  EXPECT_EQ(dialer->Service(), "");
  dialer->HangUp();
  EXPECT_TRUE(Calls("RasHangUpA").empty());
  dialer->SetService("Work");
  EXPECT_EQ(dialer->Service(), "Work");
}

struct FailedDialCase {
  const char* name;
  std::string scenario;
  int32_t error;
  // The expected RasHangUpA lines; the disconnect count must equal their number.
  std::vector<std::string> hangUps;
};

class RasDialerFailedDialTest : public RasDialerTest, public ::testing::WithParamInterface<FailedDialCase> {};

TEST_P(RasDialerFailedDialTest, RaisesERASErrorAfterHangingUpWhatWasDialled) {
  // Error texts for all three numbers are present, so each raised Message is non-empty.
  Scenario(std::string(PhoneBook) + GetParam().scenario +
           "error-text 678 The remote computer did not respond\n"
           "error-text 623 The phone book entry was not found\n"
           "error-text 633 The modem is already in use\n");
  auto dialer = NewDialer();
  dialer->SetService("Work");
  try {
    dialer->Dial();
    FAIL() << "no ERASError";
  } catch (const ERASError& e) {
    EXPECT_EQ(e.ErrorNumber, GetParam().error);
    EXPECT_NE(e.Message, "");
  }
  EXPECT_EQ(Calls("RasHangUpA"), GetParam().hangUps);
  EXPECT_EQ(disconnects, static_cast<int>(GetParam().hangUps.size()));
  EXPECT_TRUE(TakesService(*dialer));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RasDialerFailedDialTest,
    ::testing::Values(FailedDialCase{"NoticeReportsAnError", "notice 0 0\nnotice 2 0\nnotice 2 678\nnotice 8192 0\n",
                                     678, {"RasHangUpA 100"}},
                      FailedDialCase{"DialFailsAtOnce", "dial-error 633\n", 633, {"RasHangUpA 100"}},
                      FailedDialCase{"StoredParametersUnreadable", "dial-params-error 623\n", 623, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The time-out's text is what the agent's failure line of the retry shows.
TEST_F(RasDialerTest, DialTimesOutAtTheFirstTimerEventWithTimeOutZeroAndIsNotHungUp) {
  // The connection comes only after the time-out, while the test dispatches messages.
  Scenario(std::string(PhoneBook) + "notice-delay 2500\nnotice 8192 0\n");
  auto dialer = NewDialer();
  dialer->SetService("Work");
  // TimeOut 0 still waits for the first timer event, about a second, which the 900-tick check
  // shows.
  dialer->SetTimeOut(0);
  const uint32_t start = GetTickCount();
  try {
    dialer->Dial();
    FAIL() << "no ETimedOutError";
  } catch (const ETimedOutError& e) {
    EXPECT_EQ(e.Message, "Dialing timed out !");
  }
  EXPECT_GE(TicksSince(start), 900u);
  EXPECT_TRUE(Calls("RasHangUpA").empty());
  EXPECT_TRUE(TakesService(*dialer));

  // The late connected notice still counts; HangUp ends the dialled connection.
  PumpUntil([&] { return !statuses.empty(); });
  EXPECT_FALSE(TakesService(*dialer));
  dialer->HangUp();
  EXPECT_EQ(Calls("RasHangUpA"), std::vector<std::string>{"RasHangUpA 100"});
  EXPECT_EQ(disconnects, 1);
}

// The wait dispatches what comes as it comes: the notices, 100 ms apart, are taken with
// timer events between them, not all at once at the next 500 ms look (which takes at
// most one pending timer event). Its CPU time is that of the work it dispatched: a wait
// that spins uses far more per event, however busy the machine is.
TEST_F(RasDialerTest, DialWaitRunsPostedMessagesAndTimersWithoutSpinning) {
  // Progress every 100 ms, never connected; the wait ends at the first timer event.
  Scenario(std::string(PhoneBook) + "notice-delay 100\n" + "notice 2 0\n" + "notice 2 0\n" + "notice 2 0\n");
  auto dialer = NewDialer();
  dialer->SetService("Work");
  dialer->SetTimeOut(1);
  int ticks = 0;
  std::vector<int> ticksAtStatus;
  // Replaces the recording handler: each notice stores how many 20 ms timer events had run by
  // then.
  dialer->OnStatusChange = [&](TObject*, const std::string&) { ticksAtStatus.push_back(ticks); };
  TTimer timer;
  timer.SetInterval(20);
  timer.SetOnTimer([&](TObject*) { ++ticks; });

  const uint32_t start = GetTickCount();
  const auto cpuBefore = CpuTime();
  EXPECT_THROW(dialer->Dial(), ETimedOutError);
  const auto cpu = CpuTime() - cpuBefore;

  EXPECT_GE(TicksSince(start), 900u);
  ASSERT_EQ(ticksAtStatus.size(), 3u);
  // At least two timer events between the first and third notice mean the notices were taken as
  // they came.
  EXPECT_GE(ticksAtStatus.back() - ticksAtStatus.front(), 2) << "the notices were taken together";
  EXPECT_GE(ticks, 4) << "timer events wait for the 500 ms looks";
  const int events = ticks + 3;
  // The bound is 50 ms plus 2 ms for each dispatched event: 45 timer events and 3 notices allow
  // 146 ms.
  EXPECT_LT(cpu, std::chrono::milliseconds(50 + 2 * events)) << "CPU time for " << events << " events dispatched";
}

TEST_F(RasDialerTest, MinimizesTheDialDialogOnceConnected) {
  Scenario(std::string(PhoneBook) + "notice 8192 0\n");
  std::vector<WPARAM> commands;
  // The window procedure records every WM_SYSCOMMAND, so the check also proves that only one
  // command came.
  HWND dialog = CreateHiddenWindow("#32770", "Dialing Work", [&](HWND, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_SYSCOMMAND) commands.push_back(wParam);
    return LRESULT(0);
  });
  auto dialer = NewDialer();
  dialer->SetService("Work");
  dialer->MinimizeAtConnect = true;
  dialer->Dial();
  // Destroyed only after Dial returns, so the minimise must come while Dial runs.
  DestroyWindow(dialog);
  EXPECT_EQ(commands, std::vector<WPARAM>{SC_MINIMIZE});
}

TEST_F(RasDialerTest, ErrorTextIsTheProvidersOrTheNumber) {
  Scenario("error-text 678 The remote computer did not respond\n");
  const ERASError known(678);
  EXPECT_EQ(known.ErrorNumber, 678);
  EXPECT_EQ(known.Message, "The remote computer did not respond");
  // A number without provider text gets the built-in "RAS error no N".
  EXPECT_EQ(ERASError(42).Message, "RAS error no 42");
  EXPECT_EQ(ECanceledError().Message, "Dialing canceled !");
}

TEST_F(RasDialerTest, StatusTextsComeFromTheProviderOrTheBuiltInTable) {
  Scenario("");
  auto dialer = NewDialer();
  const std::pair<uint16_t, const char*> builtIn[] = {
      {0, "Initializing..."},
      {1, ""},
      {2, "Dialing..."},
      {3, "Dialing..."},
      {4, "Dialing..."},
      {5, "Verifying user name and password"},
      {19, "Verifying user name and password"},
      {14, "User name and password verified"},
      {21, "Logging on to Network"},
      {8192, "Successfully connected"},
      {6, ""},
      {65535, ""},
  };
  // States the table lacks give an empty text, from 1 and 6 up to 65535.
  for (const auto& [state, text] : builtIn) EXPECT_EQ(dialer->GetStatusText(state), text) << "state " << state;

  // String 0 stands for every state the table does not list.
  Scenario("state-text 122 Waehlen...\nstate-text 0 Unbekannt\n");
  EXPECT_EQ(dialer->GetStatusText(3), "Waehlen...");
  EXPECT_EQ(dialer->GetStatusText(1), "Unbekannt");
  // State 0 keeps its built-in text even with the provider's strings present.
  EXPECT_EQ(dialer->GetStatusText(0), "Initializing...");
}

TEST(TimeCounterTest, CountsTimerEventsBelowZeroUntilStopped) {
  // Not in the dialer fixture, so the test keeps its own, shorter watchdog.
  Watchdog watchdog{30s};
  TTimeCounter counter;
  // Start sets Remaining to TimeOut; each timer event lowers it by one, and TimedOut turns true
  // once it is below zero: TimeOut 1 takes two events.
  EXPECT_EQ(counter.TimeOut, 60);
  counter.TimeOut = 1;
  counter.Start();
  EXPECT_EQ(counter.Remaining, 1);
  while (counter.Remaining > -1) Application.WaitAndPump(100);
  EXPECT_TRUE(counter.TimedOut);
  counter.Stop();
  const uint32_t start = GetTickCount();
  while (TicksSince(start) < 1200) Application.WaitAndPump(100);
  // 1200 ms after Stop, Remaining is still -1: no timer event counts once the counter is stopped.
  EXPECT_EQ(counter.Remaining, -1);
}

}  // namespace
