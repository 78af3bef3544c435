// The installed program with the NetworkManager provider: installed by the test into its
// folder, run without any library path, against python3-dbusmock's NetworkManager on the
// test's own system bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "tests/e2e/AgentRun.h"
#include "tests/e2e/TransferFixtures.h"
#include "tests/support/MockNetworkManager.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// The faulty server's arguments: the first download is not confirmed.
const std::vector<std::string> kFirstDownloadFails = {"--final-reply", "426 Not confirmed.", "--times", "1", "--on",
                                                      "RETR"};

// The installed program in the test's folder, pointed at the test's own system bus.
class InstalledDialup : public testing::Test {
 protected:
  void SetUp() override {
#ifndef NETWORKMANAGER_PROVIDER
    GTEST_SKIP() << "the NetworkManager provider is not built";
#endif
    ASSERT_TRUE(agent.Install());
    agent.Environment["DBUS_SYSTEM_BUS_ADDRESS"] = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  Watchdog watchdog;
  MockNetworkManager nm;  // sets DBUS_SYSTEM_BUS_ADDRESS to the test's bus
  AgentRun agent;
};

// The server cuts the first download; before the retry the agent dials the job's profile
// (an Ethernet link that is up does not count as the dial-up link), and the retry then
// completes the file.
TEST_F(InstalledDialup, RedialsTheProfileBeforeTheRetry) {
  START_NETWORK_MANAGER_OR_SKIP(nm);
  const std::string mobile = nm.AddProfile("gsm", "Mobile", "2");  // its password is not saved
  nm.Command({"activate", nm.AddProfile("802-3-ethernet", "Wired")});

  TempDir remote;
  const std::string content = RandomBytes(20'000, 31);
  PutFile(remote.File("a.bin"), content);
  PyftpdlibServer server(remote.Path(), "faulty_server.py", kFirstDownloadFails);
  START_SERVER_OR_SKIP(server);

  EXPECT_THAT(NamesIn(agent.File("lib/skarvel")), ElementsAre("libskarvel-ras.so", "libskarvel-screen.so"))
      << "no test provider";
  agent.Start({agent.WriteJob(RedialJob(server.Port(), agent, "Mobile", "dial-pw-e2e"))});
  ASSERT_TRUE(agent.WaitExit(40s));

  ExpectRedialedRetryCompleted(agent, content);
  EXPECT_THAT(nm.Calls(kNetworkManagerPath, "ActivateConnection"),
              ElementsAre(HasSubstr("Settings/1'"), HasSubstr(mobile + "'")));
  EXPECT_THAT(agent.LogBytes() + agent.Output(), testing::Not(HasSubstr("dial-pw-e2e")));
  EXPECT_TRUE(nm.OnlyGivenByAgent("dial-pw-e2e"));
}

// A system bus that takes the connection and never answers: the job starts after a short
// wait for NetworkManager and the program ends with it; SIGTERM ends the program at once,
// also while it waits for the bus.
TEST_F(InstalledDialup, SilentSystemBusHoldsNeitherTheJobNorTheExit) {
  ASSERT_TRUE(nm.StartSilentBus());
  TempDir remote;
  const std::string content = RandomBytes(20'000, 41);
  PutFile(remote.File("a.bin"), content);
  PyftpdlibServer server(remote.Path());
  START_SERVER_OR_SKIP(server);

  JobText job;
  AddFiles(job.Server(server.Port(), kTestUser, kTestPassword), 0, {{false, "a.bin", agent.Folder()}});
  agent.Start({agent.WriteJob(job)});
  EXPECT_TRUE(agent.WaitForLogLine(".* \\[TRANSFER\\]: Connected to 127\\.0\\.0\\.1", 5s));
  ASSERT_TRUE(agent.WaitExit(5s));
  EXPECT_TRUE(HoldsBytes(agent.File("a.bin"), content));

  agent.Start({agent.WriteJob(job)});
  std::this_thread::sleep_for(300ms);
  agent.Signal(SIGTERM);
  EXPECT_TRUE(agent.WaitExit(3s, kNotAllDone));
}

// SIGTERM during the re-dial, while NetworkManager holds the activation or has not yet
// answered it: the program ends at once, the attempt's failure line tells that the dial
// was cancelled, and the activation is taken down.
class InstalledDialupSigterm : public InstalledDialup, public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(InstalledDialupSigterm, EndsTheRedialAndTakesItsActivationDown) {
  START_NETWORK_MANAGER_OR_SKIP(nm);
  nm.AddProfile("gsm", "Mobile");
  nm.Command(GetParam());
  TempDir remote;
  PutFile(remote.File("a.bin"), RandomBytes(20'000, 43));
  PyftpdlibServer server(remote.Path(), "faulty_server.py", kFirstDownloadFails);
  START_SERVER_OR_SKIP(server);

  agent.Start({agent.WriteJob(RedialJob(server.Port(), agent, "Mobile", "dial-pw"))});
  ASSERT_TRUE(WaitUntil([&] { return nm.Log().find("ActivateConnection") != std::string::npos; }, 30s))
      << agent.LogBytes();
  agent.Signal(SIGTERM);
  EXPECT_TRUE(agent.WaitExit(3s, kNotAllDone));

  EXPECT_TRUE(FindLine(WithoutDateTime(agent.LogLines()), "Download [TRANSFER]: *** Failed  Dialing canceled !"))
      << agent.LogBytes();
  EXPECT_THAT(nm.Calls(kNetworkManagerPath, "DeactivateConnection"), ElementsAre(HasSubstr("/ActiveConnection/")));
}

INSTANTIATE_TEST_SUITE_P(Activations, InstalledDialupSigterm,
                         testing::Values(std::vector<std::string>{"hold-activations"},
                                         std::vector<std::string>{"delay-activations", "0.8"}),
                         [](const auto& info) { return info.index == 0 ? "Held" : "NotYetAnswered"; });

}  // namespace
