/*
 * Runs a private D-Bus system bus and a python3-dbusmock NetworkManager on it as child processes,
 * with their files in the object's temporary folder. The constructor sets DBUS_SYSTEM_BUS_ADDRESS
 * first, so either start method and every later child use the same socket path. StartBus or
 * StartSilentBus then creates that socket, and Start adds the mock and blocks until the helper
 * script's wait command succeeds. Queries run networkmanager_mock.py as a short-lived child and
 * read its output back from a file. The destructor stops the mock before the bus.
 */
#include "tests/support/MockNetworkManager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";

// The server scripts are looked up next to this source file's path as the compiler saw it.
std::string ServerFile(const char* name) { return (fs::path(__FILE__).parent_path() / "servers" / name).string(); }
std::string MockScript() { return ServerFile("networkmanager_mock.py"); }

// A bus anyone on this machine may use and own names on, like a test's session bus.
std::string BusConfig(const std::string& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>custom</type>\n"
         "  <listen>unix:path=" +
         socket +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // getline drops each '\n'; empty lines are kept, and a last line without a newline is kept too.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}
}  // namespace

MockNetworkManager::MockNetworkManager() {
  // The last argument, 1, overwrites any address inherited from the environment.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_.File("system_bus_socket")).c_str(), 1);
}

MockNetworkManager::~MockNetworkManager() {
  // The mock, a client of the bus, is stopped first; Stop does nothing for a child that never
  // started.
  mock_.Stop();
  bus_.Stop();
  if (silentBus_ >= 0) close(silentBus_);
}

std::optional<std::string> MockNetworkManager::Unavailable() {
  if (access(kDbusDaemon, X_OK) != 0) return std::string("dbus-daemon is not installed");
  // RunProgram gives nothing on a time-out, and an empty optional is unequal to 0, so a hung
  // interpreter is also reported as the module missing.
  if (RunProgram({kPython, "-c", "import dbusmock"}) != 0)
    return std::string("python3-dbusmock is not installed for ") + kPython;
  return std::nullopt;
}

testing::AssertionResult MockNetworkManager::StartBus() {
  const std::string socket = dir_.File("system_bus_socket");
  WriteFileBytes(dir_.File("bus.conf"), BusConfig(socket));
  bus_.Start({kDbusDaemon, "--nofork", "--config-file=" + dir_.File("bus.conf")}, dir_.File("bus.out"));
  // Checks for the socket file every 25 ms, at most 200 times, so it waits about five seconds at
  // most.
  for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!fs::exists(socket))
    return testing::AssertionFailure() << "the bus did not start: " << ReadFileBytes(dir_.File("bus.out"));
  return testing::AssertionSuccess();
}

// The kernel completes each connection in the listening queue: nothing need accept them.
testing::AssertionResult MockNetworkManager::StartSilentBus() {
  const std::string socketPath = dir_.File("system_bus_socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than sun_path holds, so the zeroed struct keeps its terminating
  // zero.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  silentBus_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // If socket fails, silentBus_ stays -1. If bind or listen fails, the descriptor stays open until
  // the destructor closes it.
  if (silentBus_ < 0 || bind(silentBus_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(silentBus_, 64) != 0)
    return testing::AssertionFailure() << "the silent bus cannot listen on " << socketPath << ": "
                                       << std::strerror(errno);
  return testing::AssertionSuccess();
}

testing::AssertionResult MockNetworkManager::Start() {
  // A bus that failed is reported as it is, and no mock is started.
  if (testing::AssertionResult bus = StartBus(); !bus) return bus;
  mock_.Start({kPython, "-m", "dbusmock", "--system", "--template", ServerFile("networkmanager_template.py"), "-l",
               dir_.File("mock.log")},
              dir_.File("mock.out"));
  // The mock keeps running as a child; readiness is judged by the script's wait command, given 15
  // seconds. A time-out yields an empty optional, so it counts as a failure.
  if (RunProgram({kPython, MockScript(), "wait"}, "", std::chrono::seconds(15)) != 0)
    return testing::AssertionFailure() << "the mock did not start: " << ReadFileBytes(dir_.File("mock.out"));
  return testing::AssertionSuccess();
}

std::string MockNetworkManager::AddProfile(const std::string& type, const std::string& id,
                                           const std::string& passwordFlags) const {
  std::vector<std::string> arguments = {"add-profile", type, id};
  if (!passwordFlags.empty()) arguments.push_back(passwordFlags);
  const std::vector<std::string> lines = Command(arguments);
  // The object path is the last output line; the result is empty when the command printed nothing.
  return lines.empty() ? "" : lines.back();
}

std::vector<std::string> MockNetworkManager::Command(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {kPython, MockScript()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string output = dir_.File("command.out");
  // ChildProcess opens the output file for appending, so it is removed first to hold only this
  // command's output.
  fs::remove(output);
  const std::optional<int> status = RunProgram(argv, "", std::chrono::seconds(15), output);
  // A failing command is recorded as a non-fatal test failure, but whatever lines it printed are
  // still returned.
  EXPECT_EQ(status, 0) << "networkmanager_mock.py " << arguments.front() << ": " << ReadFileBytes(output);
  return Lines(ReadFileBytes(output));
}

std::vector<std::string> MockNetworkManager::Calls(const std::string& object, const std::string& method) const {
  return Command({"calls", object, method});
}

std::string MockNetworkManager::Log() const { return ReadFileBytes(dir_.File("mock.log")); }

testing::AssertionResult MockNetworkManager::OnlyGivenByAgent(const std::string& secret) const {
  int answers = 0;
  for (const std::string& line : Lines(Log())) {
    // Lines without the secret are ignored. Each line that holds it must be an agent's GetSecrets
    // answer, and there must be exactly one, so zero answers also fail.
    if (line.find(secret) == std::string::npos) continue;
    if (line.find(" GetSecrets answered by ") == std::string::npos)
      return testing::AssertionFailure() << "not an agent's answer: " << line;
    ++answers;
  }
  if (answers != 1) return testing::AssertionFailure() << answers << " answers with the secret";
  return testing::AssertionSuccess();
}
