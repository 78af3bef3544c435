// The installed program with the NetworkManager provider: installed by the test into its
// folder, run without any library path, against python3-dbusmock's NetworkManager on the
// test's own system bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/e2e/AgentRun.h"
#include "tests/e2e/TransferFixtures.h"
#include "tests/support/MockNetworkManager.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/Watchdog.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// The server cuts the first download; before the retry the agent dials the job's profile
// (an Ethernet link that is up does not count as the dial-up link), and the retry then
// completes the file.
TEST(InstalledDialup, RedialsTheProfileBeforeTheRetry) {
#ifndef NETWORKMANAGER_PROVIDER
  GTEST_SKIP() << "the NetworkManager provider is not built";
#else
  Watchdog watchdog;
  MockNetworkManager nm;
  START_NETWORK_MANAGER_OR_SKIP(nm);
  const std::string mobile = nm.AddProfile("gsm", "Mobile");
  nm.Command({"activate", nm.AddProfile("802-3-ethernet", "Wired")});

  TempDir remote;
  const std::string content = RandomBytes(20'000, 31);
  PutFile(remote.File("a.bin"), content);
  PyftpdlibServer server(remote.Path(), "faulty_server.py",
                         {"--final-reply", "426 Not confirmed.", "--times", "1", "--on", "RETR"});
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  ASSERT_TRUE(agent.Install());
  EXPECT_THAT(NamesIn(agent.File("lib/skarvel")), ElementsAre("libskarvel-ras.so", "libskarvel-screen.so"))
      << "no test provider";
  agent.Environment["DBUS_SYSTEM_BUS_ADDRESS"] = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  agent.Start({agent.WriteJob(RedialJob(server.Port(), agent, "Mobile", "dial-pw-e2e"))});
  ASSERT_TRUE(agent.WaitExit(40s));

  ExpectRedialedRetryCompleted(agent, content);
  EXPECT_THAT(nm.Calls(kNetworkManagerPath, "ActivateConnection"),
              ElementsAre(HasSubstr("Settings/1'"), HasSubstr(mobile + "'")));
  EXPECT_THAT(agent.LogBytes() + agent.Output(), testing::Not(HasSubstr("dial-pw-e2e")));
  EXPECT_TRUE(nm.OnlyUpdatedInMemory("dial-pw-e2e"));
#endif
}

}  // namespace
